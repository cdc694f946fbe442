// ReturnMsg.txt, whole or not at all.
#include "run/return_msg.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "numeric/text/text_file.hpp"

namespace qv {

namespace {

[[noreturn]] void cannotWrite(const std::string& target, const std::string& reason) {
  throw std::runtime_error("Could not write " + target + ": " + reason);
}

}  // namespace

std::string returnMsgPath(const std::filesystem::path& dir) { return (dir / "ReturnMsg.txt").string(); }

// The reason comes from errno as the failed W_OK check left it, so no other call may come between
// the two. A directory that may not be written reports that reason, not EISDIR.
std::string unreplaceable(const std::string& path) {
  // An existing file that may not be written is not replaced either.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0)
    return std::generic_category().message(errno);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::generic_category().message(EISDIR);
  return {};
}

void checkReturnMsg(const std::filesystem::path& dir) {
  const std::string target = returnMsgPath(dir);
  const std::string why = unreplaceable(target);
  if (!why.empty()) cannotWrite(target, why);
}

// Any leftover at temp is unlinked first, so the text goes into a newly created file. A failure to
// create, write or close removes temp and is reported under target.
void writeReturnMsgTemp(const std::string& s, const std::string& temp, const std::string& target) {
  ::unlink(temp.c_str());
  try {
    numeric::TextFile f = numeric::fcreate(temp);
    // Passing s through "%s" keeps percent signs in the message literal.
    numeric::fprintf(f, "%s", s);
    numeric::fclose(f);
  } catch (const std::exception& e) {
    ::unlink(temp.c_str());
    cannotWrite(target, e.what());
  }
}

void ReturnMsg(const std::string& s, const std::filesystem::path& dir) {
  const std::string target = returnMsgPath(dir);
  const std::string temp = target + ".tmp";
  const auto fail = [&](const std::string& reason) {
    ::unlink(temp.c_str());
    cannotWrite(target, reason);
  };
  // Checked before writing because rename needs write permission on the directory, not on the
  // file, and would replace a read-only message.
  if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0)
    fail(std::generic_category().message(errno));
  writeReturnMsgTemp(s, temp, target);
  // A target that is a directory passes the access check if writable and fails here, where fail
  // removes temp.
  if (std::rename(temp.c_str(), target.c_str()) != 0) fail(std::generic_category().message(errno));
}

}  // namespace qv
