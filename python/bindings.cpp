// The extension quorvel._core: the library's runs (api/quorvel.hpp) for the
// package's Python modules. Inputs arrive as the package's Inputs objects and
// are converted once per run; a result stays the library's own struct inside
// a Result object, whose arrays are numpy views of its vectors (no value is
// copied). A failed run raises quorvel.errors.RunError.
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <chrono>
#include <complex>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api/quorvel.hpp"

namespace py = pybind11;

namespace {

// ------------------------------------------------------------ conversions

// The package's RunError (quorvel/errors.py) for a failure of the library.
py::object runError(const quorvel::RunError& e) {
  // Builds the Python exception object without raising it, which lets simulateMany put it into its
  // list, while raise() throws it. It creates Python objects, so the interpreter's lock must be
  // held.
  return py::module_::import("quorvel.errors").attr("RunError")(e.what(), e.console());
}

// Sets the exception as Python's current error and lets pybind11 carry it out through
// error_already_set. Callers release the lock inside their try block, so unwinding has taken it
// back by the time their handler gets here. Being noreturn, it lets them use their optional result
// after the catch without a test.
[[noreturn]] void raise(const quorvel::RunError& e) {
  const py::object error = runError(e);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Text of the input files as str and back, byte for byte: bytes that are no
// UTF-8 become lone surrogates (Python's "surrogateescape"), as os.fsdecode
// does for file names, and come back as the same bytes.
py::str textOf(const std::string& bytes) {
  PyObject* s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

// A value that is not a str goes through Python's str() first, so a setting given as the number 3
// arrives as "3". A bytes object would arrive as its printed form, b'...', so texts must be passed
// as str.
std::string bytesOf(const py::handle& text) {
  PyObject* b = PyUnicode_AsEncodedString(py::str(text).ptr(), "utf-8", "surrogateescape");
  if (!b) throw py::error_already_set();
  const auto holder = py::reinterpret_steal<py::bytes>(b);  // frees b
  // The length is passed along because the bytes may hold a NUL, at which a construction from the
  // pointer alone would stop. The string is a copy, made before holder gives up the bytes object.
  return std::string(PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b)));
}

py::list textsOf(const std::vector<std::string>& lines) {
  py::list out;
  for (const std::string& line : lines) out.append(textOf(line));
  return out;
}

// ensure() gives an empty array instead of an exception when the value cannot be converted, hence
// the explicit test. The c_style flag makes the elements contiguous, which the copy from data() to
// data() + size() relies on; a strided slice is packed first. A single number has 0 dimensions and
// is refused.
std::vector<double> toVector(const py::handle& value, const char* name) {
  const Doubles a = Doubles::ensure(value);
  if (!a) throw py::type_error(std::string("Inputs.") + name + " must be an array of numbers");
  if (a.ndim() != 1) throw py::value_error(std::string("Inputs.") + name + " must have 1 dimension");
  return std::vector<double>(a.data(), a.data() + a.size());
}

quorvel::Table toTable(const py::handle& value, const char* name) {
  const Doubles a = Doubles::ensure(value);
  if (!a) throw py::type_error(std::string("Inputs.") + name + " must be an array of numbers");
  if (a.ndim() != 2) throw py::value_error(std::string("Inputs.") + name + " must have 2 dimensions");
  quorvel::Table t;
  t.rows = static_cast<std::size_t>(a.shape(0));
  t.cols = static_cast<std::size_t>(a.shape(1));
  // The c_style flag of Doubles puts the elements in row order whatever the layout of the caller's
  // array, so element (i, j) lands at i * cols + j. A 2 x 3 array gives six values, with (1, 0) at
  // index 3.
  t.values.assign(a.data(), a.data() + a.size());
  return t;
}

// The length is that of the UTF-8 bytes, so a single letter outside ASCII has size 2 and is
// refused like an empty text.
char toKind(const py::handle& value, const char* name) {
  const std::string kind = py::str(value);
  if (kind.size() != 1)
    throw py::value_error(std::string("Inputs.") + name + ": a kind is one letter, not '" + kind + "'");
  return kind[0];
}

// None means the input was not given and skips the converter; an empty array is still converted
// and gives a present but empty value. All converters share one signature so that they can be
// passed here by pointer, with name used for their messages.
template <class T>
std::optional<T> optional(const py::object& value, T (*convert)(const py::handle&, const char*),
                          const char* name) {
  if (value.is_none()) return std::nullopt;
  return convert(value, name);
}

// The records of a structured array (or any sequence of rows), by tolist().
std::vector<py::tuple> rowsOf(const py::handle& value) {
  // For a numpy array, tolist() turns the elements into plain Python numbers and the records of a
  // structured array into tuples, which the casts in toPmpt and toStpt then read. Anything else
  // only has to be iterable, each row being iterable as well.
  const py::object rows = py::hasattr(value, "tolist")
                              ? value.attr("tolist")()
                              : py::list(py::reinterpret_borrow<py::object>(value));
  std::vector<py::tuple> out;
  for (const py::handle row : rows) out.push_back(py::tuple(py::reinterpret_borrow<py::object>(row)));
  return out;
}

// The order of the fields (param, on, off, size, kind) is the order in which fromInputs writes
// them; the two must change together, or inputs that were read and passed back would be misread.
std::vector<quorvel::ParamPerturbation> toPmpt(const py::handle& value, const char* name) {
  std::vector<quorvel::ParamPerturbation> out;
  for (const py::tuple& r : rowsOf(value)) {
    // Checked before the fields are taken by index, so a short row gives a message that names the
    // input rather than an index error.
    if (r.size() != 5) throw py::value_error(std::string("Inputs.") + name + ": a record has 5 fields");
    out.push_back({r[0].cast<double>(), r[1].cast<double>(), r[2].cast<double>(), r[3].cast<double>(),
                   toKind(r[4], name)});
  }
  return out;
}

// The counterpart of toPmpt with four fields: state, time, size, kind, again in the order
// fromInputs writes.
std::vector<quorvel::StatePerturbation> toStpt(const py::handle& value, const char* name) {
  std::vector<quorvel::StatePerturbation> out;
  for (const py::tuple& r : rowsOf(value)) {
    if (r.size() != 4) throw py::value_error(std::string("Inputs.") + name + ": a record has 4 fields");
    out.push_back({r[0].cast<double>(), r[1].cast<double>(), r[2].cast<double>(), toKind(r[3], name)});
  }
  return out;
}

// The second parameter is unnamed because no message here needs it; it is there to fit the
// converter signature that optional() expects. value must be an iterable of lines.
std::vector<std::string> toLines(const py::handle& value, const char*) {
  std::vector<std::string> out;
  for (const py::handle line : value) out.push_back(bytesOf(line));
  return out;
}

// A quorvel.Inputs (or any object with its fields) as the library's inputs.
quorvel::Inputs toInputs(const py::handle& in) {
  // Copies everything out of the Python objects, so the result refers to none of them. That is
  // what lets the callers release the interpreter's lock for the run; this function itself needs
  // the lock. A missing field raises AttributeError, warnings excepted.
  quorvel::Inputs out;
  for (const auto& [key, value] : in.attr("settings").cast<py::dict>())
    out.settings.emplace(bytesOf(key), bytesOf(value));
  out.params = toVector(in.attr("params"), "params");
  out.states = toVector(in.attr("states"), "states");
  out.codes = in.attr("codes").cast<std::vector<int>>();
  out.ld = optional<quorvel::Table>(in.attr("ld"), toTable, "ld");
  out.temp = optional<quorvel::Table>(in.attr("temp"), toTable, "temp");
  out.vern = optional<std::vector<std::string>>(in.attr("vern"), toLines, "vern");
  out.pmpt = optional<std::vector<quorvel::ParamPerturbation>>(in.attr("pmpt"), toPmpt, "pmpt");
  out.stpt = optional<std::vector<quorvel::StatePerturbation>>(in.attr("stpt"), toStpt, "stpt");
  out.seedTime = optional<std::vector<double>>(in.attr("seed_time"), toVector, "seed_time");
  out.seedData = optional<quorvel::Table>(in.attr("seed_data"), toTable, "seed_data");
  // The read's warnings, handed on to the result (an object without them has none).
  if (py::hasattr(in, "warnings")) out.warnings = toLines(in.attr("warnings"), "warnings");
  return out;
}

// A numpy array that owns a vector moved into it.
template <class T>
py::array owning(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
  // The vector moves to the heap so that its elements keep their address after this function
  // returns. The capsule becomes the array's base, and its destructor deletes the vector once the
  // last array that refers to it is gone. The product of shape must equal the number of values.
  auto* held = new std::vector<T>(std::move(values));
  const py::capsule free(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(std::move(shape), held->data(), free);
}

py::object owning(std::optional<quorvel::Table>&& t) {
  if (!t) return py::none();
  return owning(std::move(t->values),
                {static_cast<py::ssize_t>(t->rows), static_cast<py::ssize_t>(t->cols)});
}

py::object owning(std::optional<std::vector<double>>&& v) {
  if (!v) return py::none();
  // The length is read before the vector is given away; after the move it would no longer be the
  // number of values.
  const auto n = static_cast<py::ssize_t>(v->size());
  return owning(std::move(*v), {n});
}

// The library's inputs as the keyword arguments of quorvel.Inputs.
py::dict fromInputs(quorvel::Inputs&& in) {
  // Takes the inputs apart: the numeric vectors and tables are moved into arrays, while texts,
  // codes and perturbation records become new Python objects. The keys are the attribute names
  // toInputs reads, so a key added here needs its counterpart there. Optional inputs that are
  // absent appear as None, not as missing keys.
  py::dict d;
  py::dict settings;
  for (const auto& [key, value] : in.settings) settings[textOf(key)] = textOf(value);
  d["settings"] = settings;
  // Both lengths are taken while the vectors are still full, since the calls below empty them.
  const auto params = static_cast<py::ssize_t>(in.params.size());
  const auto states = static_cast<py::ssize_t>(in.states.size());
  d["params"] = owning(std::move(in.params), {params});
  d["states"] = owning(std::move(in.states), {states});
  d["codes"] = py::cast(in.codes);
  d["ld"] = owning(std::move(in.ld));
  d["temp"] = owning(std::move(in.temp));
  d["vern"] = in.vern ? py::object(textsOf(*in.vern)) : py::none();
  // The kind goes out as a str of one letter, the form toKind accepts on the way back.
  auto kind = [](char c) { return py::str(std::string(1, c)); };
  if (in.pmpt) {
    py::list rows;
    for (const auto& r : *in.pmpt) rows.append(py::make_tuple(r.param, r.on, r.off, r.size, kind(r.kind)));
    d["pmpt"] = rows;
  } else {
    d["pmpt"] = py::none();
  }
  if (in.stpt) {
    py::list rows;
    for (const auto& r : *in.stpt) rows.append(py::make_tuple(r.state, r.time, r.size, kind(r.kind)));
    d["stpt"] = rows;
  } else {
    d["stpt"] = py::none();
  }
  d["seed_time"] = owning(std::move(in.seedTime));
  d["seed_data"] = owning(std::move(in.seedData));
  d["warnings"] = textsOf(in.warnings);
  return d;
}

// ------------------------------------------------------------- the result

// A view of values held by the Result object self (which the array keeps alive).
template <class T>
py::array view(const py::object& self, T* data, std::vector<py::ssize_t> shape) {
  // Passing self as the base makes numpy use data in place; without a base this constructor would
  // copy the values. The vector behind data must not be resized or replaced while such an array
  // exists, because the array keeps the old address.
  return py::array_t<T>(std::move(shape), data, self);
}

// Leaves out the first skipRows rows by moving the start pointer over whole rows: for 5 rows of 2
// columns and skipRows 1, the view starts at values[2] and has 4 rows. The comparison keeps the
// unsigned subtraction from wrapping round when the table has fewer rows than are skipped.
py::object tableView(const py::object& self, quorvel::Table& t, std::size_t skipRows = 0) {
  const std::size_t rows = t.rows > skipRows ? t.rows - skipRows : 0;
  return view(self, t.values.data() + skipRows * t.cols,
              {static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(t.cols)});
}

// A reference to the struct inside the Python object, not a copy, so it is valid only as long as
// self is. The cast throws when self is not a Result.
quorvel::Result& held(const py::object& self) { return self.cast<quorvel::Result&>(); }

py::object wrap(quorvel::Result&& r) { return py::cast(std::move(r), py::return_value_policy::move); }

// A result as a tuple of plain values and back (pickle): the numbers as the
// bytes of their doubles, so that they come back bit for bit.
template <class T>
py::bytes rawBytes(const std::vector<T>& v) {
  // The bytes are the memory of the elements, so T must be a type that can be copied bytewise, as
  // double and std::complex<double> are. The byte order is that of the machine, and the state has
  // to be read on one with the same order.
  return py::bytes(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

template <class T>
std::vector<T> vectorOf(const py::handle& b) {
  const std::string bytes = b.cast<std::string>();
  // The byte count must be a whole number of elements: with 8-byte doubles, 20 bytes leave a
  // remainder of 4 and are refused, while 24 give three values.
  if (bytes.size() % sizeof(T) != 0) throw py::value_error("Result state: a truncated array");
  std::vector<T> v(bytes.size() / sizeof(T));
  // Empty input skips the copy because data() of an empty vector may be null, which memcpy must
  // not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(v.data(), bytes.data(), bytes.size());
  return v;
}

py::object tableState(const std::optional<quorvel::Table>& t) {
  if (!t) return py::none();
  return py::make_tuple(t->rows, t->cols, rawBytes(t->values));
}

std::optional<quorvel::Table> tableFromState(const py::handle& state) {
  if (state.is_none()) return std::nullopt;
  const auto t = state.cast<py::tuple>();
  quorvel::Table out{t[0].cast<std::size_t>(), t[1].cast<std::size_t>(), vectorOf<double>(t[2])};
  // Later code computes positions from rows and cols, so a table whose values do not match them is
  // refused here. A 3 x 2 table needs 6 values, which is 48 bytes of doubles.
  if (out.values.size() != out.rows * out.cols) throw py::value_error("Result state: a table of the wrong size");
  return out;
}

// The fields are known by position alone: resultFromState reads them back under the same indexes.
// A new field belongs at the end, together with a new accepted length there, or states pickled
// earlier would be read into the wrong members.
py::tuple resultState(const quorvel::Result& r) {
  const auto optionalBytes = [](const auto& v) -> py::object {
    if (!v) return py::none();
    return rawBytes(*v);
  };
  // Lines are stored as bytes, not str, so that those that are not UTF-8 survive pickling
  // unchanged. warnings is a plain vector and turns into a filled optional on the call, so its
  // slot holds a list even when there are none; vern may give None.
  const auto lines = [](const std::optional<std::vector<std::string>>& v) -> py::object {
    if (!v) return py::none();
    py::list out;
    for (const std::string& line : *v) out.append(py::bytes(line));
    return out;
  };
  // data is a plain table, so it enters tableState as a filled optional and its slot is a tuple;
  // light and paramvals give None when absent.
  return py::make_tuple(rawBytes(r.time), tableState(r.data), r.codes, r.columns, tableState(r.light),
                        optionalBytes(r.temperature), tableState(r.paramvals), lines(r.vern), r.message, r.outcome,
                        optionalBytes(r.floquet), lines(r.warnings));
}

quorvel::Result resultFromState(const py::tuple& t) {
  // 11 fields: a result pickled before it carried its warnings.
  if (t.size() != 11 && t.size() != 12) throw py::value_error("Result state: 12 fields expected");
  quorvel::Result r;
  r.time = vectorOf<double>(t[0]);
  r.data = *tableFromState(t[1]);
  r.codes = t[2].cast<std::vector<int>>();
  r.columns = t[3].cast<std::vector<std::string>>();
  r.light = tableFromState(t[4]);
  if (!t[5].is_none()) r.temperature = vectorOf<double>(t[5]);
  r.paramvals = tableFromState(t[6]);
  if (!t[7].is_none()) r.vern = t[7].cast<std::vector<std::string>>();
  r.message = t[8].cast<std::string>();
  r.outcome = t[9].cast<std::optional<std::string>>();
  if (!t[10].is_none()) r.floquet = vectorOf<std::complex<double>>(t[10]);
  // A state of 11 fields has no index 11, so its result keeps an empty list of warnings.
  if (t.size() > 11) r.warnings = t[11].cast<std::vector<std::string>>();
  return r;
}

// Registers the Result type with its properties, its length and its pickling. The getters that
// hand out arrays take the Python object rather than the struct, because view() needs that object
// as the base that keeps the memory alive. Read-only means that the attribute cannot be assigned;
// the elements of the arrays can still be changed.
void bindResult(py::module_& m) {
  py::class_<quorvel::Result> cls(m, "Result", R"(The result of one run, as numpy arrays.

time
    the output times (n).
data
    one row per time, one column per output code (n x len(codes)).
codes, columns
    the output codes and their names (OUTPUT_CODES), one per column.
light
    the light values in force at each time (n x the schedule's light
    columns), or None without a light schedule.
temperature
    the temperature in force at each time (n), or None.
paramvals
    the perturbed parameters' values at each time (n x
    len(perturbed_params)), or None without parameter perturbations.
perturbed_params
    the perturbed parameter numbers, ascending (the columns of paramvals;
    the first line of ParamVals.txt).
vern
    the lines of Vern.txt handed back unchanged, or None.
message
    what ReturnMsg.txt holds after the run: the limit-cycle search's outcome,
    empty after an initial-value run.
outcome
    "found", "not converged" or "not found" after a limit-cycle search, else
    None.
floquet
    the found cycle's Floquet multipliers, largest modulus first (complex
    numpy), or None.
warnings
    the warnings of the run (list of str): the inputs' own (those of
    Inputs.from_dir), then what the run noticed; for inputs read from a
    directory, the lines the program writes there on standard error after
    "quorvel_99: warning: ", without that prefix.

The arrays are views of the result's own memory, made without copying: a
change to one is a change to the result (and to what write_dir writes).
result.write_dir(path) writes exactly the files the program would have
written; result.to_pandas() gives the rows as a DataFrame.)");
  cls.def_property_readonly(
      "time",
      [](const py::object& self) {
        auto& r = held(self);
        return view(self, r.time.data(), {static_cast<py::ssize_t>(r.time.size())});
      },
      "The output times, one per row (numpy float64, n).");
  cls.def_property_readonly(
      "data", [](const py::object& self) { return tableView(self, held(self).data); },
      "The rows: one per time, one column per output code (numpy float64, n x len(codes)).");
  // Unlike the array properties, this builds a new list on each access, so a change to the list
  // does not reach the result. The same holds for columns, perturbed_params, vern and warnings.
  cls.def_property_readonly(
      "codes", [](const py::object& self) { return py::cast(held(self).codes); },
      "The output codes of data's columns (list of int).");
  cls.def_property_readonly(
      "columns", [](const py::object& self) { return py::cast(held(self).columns); },
      "The names of data's columns (list of str): OUTPUT_CODES of each code.");
  cls.def_property_readonly(
      "light",
      [](const py::object& self) -> py::object {
        // The reference matters: auto without it would copy the result, and the view would then
        // point into a local that dies on return.
        auto& r = held(self);
        return r.light ? tableView(self, *r.light) : py::none();
      },
      "The light values in force at each time (n x the light columns), or None.");
  cls.def_property_readonly(
      "temperature",
      [](const py::object& self) -> py::object {
        auto& r = held(self);
        if (!r.temperature) return py::none();
        return view(self, r.temperature->data(), {static_cast<py::ssize_t>(r.temperature->size())});
      },
      "The temperature in force at each time (n), or None.");
  cls.def_property_readonly(
      "paramvals",
      [](const py::object& self) -> py::object {
        auto& r = held(self);
        // Row 0 of the stored table holds the parameter numbers, not values in force, so the view
        // starts at row 1. perturbed_params reads the row left out here.
        return r.paramvals ? tableView(self, *r.paramvals, 1) : py::none();
      },
      "The perturbed parameters in force at each time (n x len(perturbed_params)), or None.");
  cls.def_property_readonly(
      "perturbed_params",
      [](const py::object& self) {
        auto& r = held(self);
        py::list numbers;
        // The row count is tested first because a table without rows has no row 0 to read. The
        // numbers are stored as doubles and converted, so that Python gets 12 and not 12.0.
        // Without parameter perturbations the list is empty rather than None.
        if (r.paramvals && r.paramvals->rows > 0)
          for (std::size_t c = 0; c < r.paramvals->cols; ++c)
            numbers.append(static_cast<long>((*r.paramvals)(0, c)));
        return numbers;
      },
      "The perturbed parameter numbers, ascending: the columns of paramvals (list of int).");
  cls.def_property_readonly(
      "vern",
      [](const py::object& self) -> py::object {
        auto& r = held(self);
        return r.vern ? py::object(textsOf(*r.vern)) : py::none();
      },
      "The lines of Vern.txt, with their line ends, handed back unchanged; or None.");
  cls.def_property_readonly(
      "message", [](const py::object& self) { return held(self).message; },
      "What ReturnMsg.txt holds after the run: the search's outcome; empty after an initial-value run.");
  cls.def_property_readonly(
      "outcome",
      [](const py::object& self) -> py::object {
        auto& r = held(self);
        if (!r.outcome) return py::none();
        return py::str(*r.outcome);
      },
      "The limit-cycle search's outcome: \"found\", \"not converged\", \"not found\"; else None.");
  cls.def_property_readonly(
      "floquet",
      [](const py::object& self) -> py::object {
        auto& r = held(self);
        if (!r.floquet) return py::none();
        return view(self, r.floquet->data(), {static_cast<py::ssize_t>(r.floquet->size())});
      },
      "The found cycle's Floquet multipliers, largest modulus first (numpy complex128); or None.");
  cls.def_property_readonly(
      "warnings", [](const py::object& self) { return textsOf(held(self).warnings); },
      "The warnings of the run, one line each (list of str): those of the inputs' read "
      "(Inputs.from_dir), then the run's own; the program's warning lines without \"quorvel_99: warning: \".");
  // Python also uses the length as the truth value, so a result without rows counts as false; a
  // test for a missing result has to compare with None.
  cls.def("__len__", [](const quorvel::Result& r) { return r.time.size(); }, "The count of rows.");
  // Pickling calls resultState, unpickling resultFromState, which builds a new result with memory
  // of its own; arrays taken from the old one stay with the old one.
  cls.def(py::pickle(&resultState, &resultFromState));
}

// ---------------------------------------------------------------- the runs

py::object simulate(const py::handle& inputs, double tmax, const std::string& model) {
  // The conversion comes first because it reads Python objects and needs the interpreter's lock.
  // From here on the run works on in alone.
  const quorvel::Inputs in = toInputs(inputs);
  // Declared outside the try block so that the result outlives it, and optional so that no Result
  // has to exist before the run has given one.
  std::optional<quorvel::Result> r;
  try {
    // Ends with the try block, before a handler runs, so raise() and wrap() work with the lock
    // held again. Nothing in its scope may touch a Python object.
    const py::gil_scoped_release free;
    r = quorvel::simulate(in, tmax, model);
  } catch (const quorvel::RunError& e) {
    raise(e);
  }
  return wrap(std::move(*r));
}

// Many runs: the inputs converted (which needs the interpreter), then the
// library's runs on its threads with the interpreter's lock released.
py::list simulateMany(const py::list& inputs, const std::vector<double>& tmaxes, const std::string& model,
                      std::optional<unsigned> threads) {
  const std::size_t n = tmaxes.size();
  // Checked before the inputs are converted; the loop below takes both lists by the same index.
  if (inputs.size() != n) throw py::value_error("simulate_many: as many tmax as inputs");
  std::vector<std::pair<quorvel::Inputs, double>> items;
  items.reserve(n);
  // A conversion that fails raises out of the whole call, before any run has started. Only a
  // failure of a run itself ends up as an entry in the returned list.
  for (std::size_t k = 0; k < n; ++k) items.emplace_back(toInputs(inputs[k]), tmaxes[k]);
  std::vector<std::variant<quorvel::Result, quorvel::RunError>> done;
  {
    const py::gil_scoped_release free;
    done = quorvel::simulateMany(items, threads, model);
  }
  // The converted inputs are no longer needed, and dropping them here frees their memory before
  // the Python objects for the results are built.
  items.clear();
  py::list out;
  // Output position k belongs to the k-th entry of done. A failed run becomes an exception object
  // in the list instead of being raised, so the results of the others are kept and the caller has
  // to look at the type of each entry. Results are moved, which leaves their arrays where they
  // are.
  for (auto& one : done) {
    if (auto* r = std::get_if<quorvel::Result>(&one))
      out.append(wrap(std::move(*r)));
    else
      out.append(runError(std::get<quorvel::RunError>(one)));
  }
  return out;
}

// The reverse of writeInputs: the library reads the directory with the lock released, then
// fromInputs builds the Python objects with the lock held.
py::dict readInputs(const std::filesystem::path& dir, const std::string& model) {
  std::optional<quorvel::Inputs> in;
  try {
    const py::gil_scoped_release free;
    in = quorvel::readInputs(dir, model);
  } catch (const quorvel::RunError& e) {
    raise(e);
  }
  return fromInputs(std::move(*in));
}

void writeInputs(const py::handle& inputs, const std::filesystem::path& dir, const std::string& model) {
  const quorvel::Inputs in = toInputs(inputs);
  try {
    const py::gil_scoped_release free;
    quorvel::writeInputs(in, dir, model);
  } catch (const quorvel::RunError& e) {
    raise(e);
  }
}

void writeResults(const py::object& result, const std::filesystem::path& dir) {
  // No copy is made: the library reads the struct inside the Python object, which the argument
  // keeps alive while the lock is released. Changes made through the arrays are therefore part of
  // what is written.
  const quorvel::Result& r = held(result);
  try {
    const py::gil_scoped_release free;
    quorvel::writeResults(r, dir);
  } catch (const quorvel::RunError& e) {
    raise(e);
  }
}

py::tuple runInDir(const std::filesystem::path& dir, const std::string& tmax, const std::string& model,
                   const std::string& mode) {
  // The outcome comes back as data, a status and a line of text, so there is no translation of
  // RunError here as in the other runs. tmax is passed on as the text it was given as.
  quorvel::DirRun done;
  {
    const py::gil_scoped_release free;
    done = quorvel::runInDir(dir, tmax, model, mode);
  }
  return py::make_tuple(done.status, done.stderrLine);
}

// Seconds per run of simulate called from C++ on inputs converted once: the
// benchmark's measure of the run without the Python call around it.
double timeSimulate(const py::handle& inputs, double tmax, const std::string& model, int repeats) {
  // Converted before the clock starts, so the cost of reading the Python objects stays out of the
  // measure.
  const quorvel::Inputs in = toInputs(inputs);
  // Held released to the end of the function, unlike in the other runs, which is possible because
  // nothing after it touches Python and the return value is a plain double.
  const py::gil_scoped_release free;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < repeats; ++k) {
    try {
      // The result is destroyed at the end of each pass, so the time includes freeing it. A run
      // that fails is swallowed and still counts as one of the repeats.
      const quorvel::Result r = quorvel::simulate(in, tmax, model);
    } catch (const quorvel::RunError&) {
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / repeats;
}


// ------------------------------------------------------------- branches

py::array_t<double> array(const std::vector<double>& v) {
  // Given no base object, this constructor copies the values, so the array does not depend on v.
  // fromBranch and entrainment rely on that, since their structs are gone once the call returns.
  return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
}

// A branch as a dict of numpy arrays and lists (quorvel/branch.py builds on it).
py::dict fromBranch(const quorvel::Branch& b) {
  // Turns the list of points into one array per quantity, with point k in row k of each. The
  // arrays are created without initial values, so the loops below have to write every element.
  const std::size_t n = b.points.size();
  const std::size_t states = quorvel::kStateCount;
  py::array_t<double> value(static_cast<py::ssize_t>(n)), period(static_cast<py::ssize_t>(n)),
      largest(static_cast<py::ssize_t>(n));
  py::array_t<bool> stable(static_cast<py::ssize_t>(n));
  py::array_t<double> range({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(states)});
  py::array_t<double> phase({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(states)});
  const std::size_t codes = b.codes.size();
  py::array_t<double> codeRange({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(codes)});
  py::array_t<double> codePhase({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(codes)});
  py::list multipliers, orbits;
  for (std::size_t k = 0; k < n; ++k) {
    const quorvel::BranchPoint& p = b.points[k];
    const auto i = static_cast<py::ssize_t>(k);
    value.mutable_at(i) = p.value;
    period.mutable_at(i) = p.period;
    largest.mutable_at(i) = p.largestMultiplier;
    stable.mutable_at(i) = p.stable;
    for (std::size_t j = 0; j < states; ++j) {
      // A point may hold fewer values than there are states; the rest are filled with 0.0, because
      // the array's memory starts out undefined. If a point had 3 values, columns 0 to 2 would
      // take them and the others would be zero. The per-code arrays below follow the same rule.
      range.mutable_at(i, static_cast<py::ssize_t>(j)) = j < p.range.size() ? p.range[j] : 0.0;
      phase.mutable_at(i, static_cast<py::ssize_t>(j)) = j < p.peakPhase.size() ? p.peakPhase[j] : 0.0;
    }
    for (std::size_t j = 0; j < codes; ++j) {
      codeRange.mutable_at(i, static_cast<py::ssize_t>(j)) = j < p.codeRange.size() ? p.codeRange[j] : 0.0;
      codePhase.mutable_at(i, static_cast<py::ssize_t>(j)) =
          j < p.codePeakPhase.size() ? p.codePeakPhase[j] : 0.0;
    }
    // The multipliers and the orbit are kept as one array per point in a list, because their
    // lengths may differ between points and would not fit a rectangular array.
    multipliers.append(py::array_t<std::complex<double>>(static_cast<py::ssize_t>(p.multipliers.size()),
                                                          p.multipliers.data()));
    py::array_t<double> orbit({static_cast<py::ssize_t>(p.orbit.rows), static_cast<py::ssize_t>(p.orbit.cols)});
    // Copies the table in row order into an array of the same shape; the number of values must be
    // rows * cols, since the copy runs over the values and not over the shape.
    std::copy(p.orbit.values.begin(), p.orbit.values.end(), orbit.mutable_data());
    orbits.append(py::make_tuple(array(p.orbitTime), orbit));
  }
  py::list events;
  for (const quorvel::BranchEvent& e : b.events) events.append(py::make_tuple(e.kind, e.value, e.period, e.detail));
  py::dict d;
  d["param"] = b.param;
  d["value"] = value;
  d["period"] = period;
  d["range"] = range;
  d["peak_phase"] = phase;
  d["codes"] = py::cast(b.codes);
  d["code_range"] = codeRange;
  d["code_peak_phase"] = codePhase;
  d["largest_multiplier"] = largest;
  d["stable"] = stable;
  d["multipliers"] = multipliers;
  d["orbits"] = orbits;
  d["events"] = events;
  d["end"] = b.end;
  d["end_message"] = b.endMessage;
  return d;
}

py::dict branch(const py::handle& inputs, const std::string& param, double stop, bool free,
                std::optional<double> from, int maxPoints, double ds, double dsMax, double relTol,
                double absTol, double nMax, bool stopWhenUnstable, std::optional<std::vector<int>> codes) {
  const quorvel::Inputs in = toInputs(inputs);
  quorvel::BranchOptions o;
  // None from Python arrives as an empty optional and is passed on as such, which the library can
  // tell apart from an empty list of codes.
  o.codes = std::move(codes);
  o.free = free;
  o.from = from;
  o.maxPoints = maxPoints;
  o.ds = ds;
  o.dsMax = dsMax;
  o.relTol = relTol;
  o.absTol = absTol;
  o.nMax = nMax;
  o.stopWhenUnstable = stopWhenUnstable;
  std::optional<quorvel::Branch> b;
  try {
    // Named released because free is already a parameter of this function, an option of the branch
    // and not a lock.
    const py::gil_scoped_release released;
    b = quorvel::branch(in, param, stop, o);
  } catch (const quorvel::RunError& e) {
    raise(e);
  }
  // b is filled whenever this line is reached, since the handler above leaves by an exception.
  return fromBranch(*b);
}

py::list entrainment(const py::handle& inputs, const std::vector<double>& lights,
                     std::optional<double> photoperiod, double tmin, double tmax, double relTol,
                     double absTol, double nMax) {
  const quorvel::Inputs in = toInputs(inputs);
  // photoperiod stays an empty optional when Python passes None; the other options are overwritten
  // with the caller's values, so defaults of the struct have no effect for them.
  quorvel::EntrainmentOptions o;
  o.photoperiod = photoperiod;
  o.Tmin = tmin;
  o.Tmax = tmax;
  o.relTol = relTol;
  o.absTol = absTol;
  o.nMax = nMax;
  std::vector<quorvel::EntrainmentRange> ranges;
  try {
    const py::gil_scoped_release released;
    ranges = quorvel::entrainment(in, lights, o);
  } catch (const quorvel::RunError& e) {
    raise(e);
  }
  py::list out;
  // One dict per range, in the order the library returned them. The T and phase arrays are copies,
  // as ranges is freed on return.
  for (const quorvel::EntrainmentRange& r : ranges) {
    py::dict d;
    d["light"] = r.light;
    d["T_low"] = r.Tlow;
    d["T_high"] = r.Thigh;
    d["low_kind"] = r.lowKind;
    d["high_kind"] = r.highKind;
    d["start_period"] = r.startPeriod;
    d["T"] = array(r.T);
    d["phase"] = array(r.phase);
    out.append(d);
  }
  return out;
}

}  // namespace

// Runs once, when the module is first imported. The functions are registered without default
// values, so callers have to pass every argument, including None for an option they leave open.
PYBIND11_MODULE(_core, m) {
  m.doc() = "The compiled core of the package quorvel: the library's runs. Use the package's names.";
  m.attr("__version__") = quorvel::version();
  m.attr("PARAMETER_COUNT") = quorvel::kParameterCount;
  m.attr("STATE_COUNT") = quorvel::kStateCount;
  py::dict codes;
  // Codes start at 1 and the last one is included, so the dict has kOutputCodeCount entries with
  // int keys.
  for (int code = 1; code <= quorvel::kOutputCodeCount; ++code) codes[py::int_(code)] = quorvel::columnName(code);
  m.attr("OUTPUT_CODES") = codes;

  // Registers the type that wrap() casts to; without it, handing a Result to Python would fail at
  // the first run.
  bindResult(m);
  m.def("simulate", &simulate, py::arg("inputs"), py::arg("tmax"), py::arg("model"),
        "One run of a quorvel.Inputs to tmax hours: a Result, or quorvel.RunError.");
  m.def("simulate_many", &simulateMany, py::arg("inputs"), py::arg("tmaxes"), py::arg("model"),
        py::arg("threads"),
        "Runs inputs[k] to tmaxes[k] on threads C++ threads (None: all cores), the interpreter's "
        "lock released: one Result or RunError per item, in order.");
  m.def("read_inputs", &readInputs, py::arg("dir"), py::arg("model"),
        "The inputs of a working directory as the keyword arguments of quorvel.Inputs; deletes nothing.");
  m.def("write_inputs", &writeInputs, py::arg("inputs"), py::arg("dir"), py::arg("model"),
        "Writes a quorvel.Inputs as the input files of a working directory.");
  m.def("write_results", &writeResults, py::arg("result"), py::arg("dir"),
        "Writes a Result as the result files the program would have written.");
  m.def("run_in_dir", &runInDir, py::arg("dir"), py::arg("tmax"), py::arg("model"), py::arg("mode"),
        "Does in dir what `quorvel_99 model tmax mode` does there: (exit status, stderr line).");
  m.def("_time_simulate", &timeSimulate, py::arg("inputs"), py::arg("tmax"), py::arg("model"),
        py::arg("repeats"), "Seconds per run of the library's simulate alone (for the benchmark).");
  // Names are matched to the C++ parameters by position, so their order must follow the signature
  // of branch. start_bound stands for the parameter from, a word that Python reserves and that
  // could not be used as a keyword argument.
  m.def("branch", &branch, py::arg("inputs"), py::arg("param"), py::arg("stop"), py::arg("free"),
        py::arg("start_bound"), py::arg("max_points"), py::arg("ds"), py::arg("ds_max"), py::arg("rel_tol"),
        py::arg("abs_tol"), py::arg("n_max"), py::arg("stop_when_unstable"), py::arg("codes"),
        "The branch of cycles in one parameter as a dict of arrays (use quorvel.branch).");
  m.def("entrainment", &entrainment, py::arg("inputs"), py::arg("lights"), py::arg("photoperiod"),
        py::arg("t_min"), py::arg("t_max"), py::arg("rel_tol"), py::arg("abs_tol"), py::arg("n_max"),
        "The range of entrainment at each light level, a list of dicts (use quorvel.entrainment).");
}
