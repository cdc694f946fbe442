// ReturnMsg.txt, the one-line message of a failed run or of a limit-cycle
// search's outcome: written whole or not at all.
#pragma once

#include <filesystem>
#include <string>

namespace qv {

// The path of ReturnMsg.txt in dir (empty: the current directory).
std::string returnMsgPath(const std::filesystem::path& dir);

// Why a rename may not put a new file in place of path: an existing path that
// is a directory or may not be written (its reason, as strerror words it);
// empty when nothing is there or it may be replaced.
std::string unreplaceable(const std::string& path);

// Fails, as ReturnMsg would, when ReturnMsg.txt in dir may not be replaced:
// an existing one that is a directory or may not be written.
void checkReturnMsg(const std::filesystem::path& dir);

// Writes s as the whole content of ReturnMsg.txt in dir, with no line end
// added: under a temporary name, then renamed over it, so that a failed
// write (a full disk) leaves the earlier message or none, never a cut one.
// Fails with "Could not write <path>: <reason>".
void ReturnMsg(const std::string& s, const std::filesystem::path& dir = {});

// The temporary file ReturnMsg writes first, written and left for the
// caller to rename over returnMsgPath(dir) (with checkReturnMsg before).
void writeReturnMsgTemp(const std::string& s, const std::string& temp, const std::string& target);

}  // namespace qv
