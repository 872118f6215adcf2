// NumPy's C API table lives in this translation unit; the others never
// touch NumPy.
#define PY_ARRAY_UNIQUE_SYMBOL trevalon_numpy_api
#include "lib/py_convert.h"

#include <numpy/arrayobject.h>

#include <cstring>
#include <limits>

#include "circ/gate.h"

namespace trevalon::py {

uint64_t index_to_u64(PyObject* obj, uint64_t max) {
  PyRef idx = PyRef::steal(PyNumber_Index(obj));
  if (max == std::numeric_limits<uint64_t>::max()) {
    const unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
    // -1 is also the valid result 2^64-1, so only a pending error marks a failure.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw ErrorAlreadySet{};
    return v;
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(idx.get(), &overflow);
  // A -1 with an error set is a conversion failure. Overflow is reported through the flag instead.
  if (v == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
  if (overflow != 0 || v < 0 || static_cast<unsigned long long>(v) > max) {
    raise(PyExc_OverflowError, "out of range integral type conversion attempted");
  }
  return static_cast<uint64_t>(v);
}

int64_t index_to_i64(PyObject* obj) {
  PyRef idx = PyRef::steal(PyNumber_Index(obj));
  // Values outside the signed 64-bit range raise CPython's own OverflowError here.
  const long long v = PyLong_AsLongLong(idx.get());
  if (v == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
  return v;
}

bool Conv<bool>::from_py(PyObject* obj) {
  // Only True and False pass: ints such as 0 or 1 are refused, since bool has no subclasses to let
  // them through.
  if (!PyBool_Check(obj)) raise_conversion_error(obj, "bool");
  return obj == Py_True;
}

double Conv<double>::from_py(PyObject* obj) {
  const double v = PyFloat_AsDouble(obj);
  // -1.0 is a legal value, so only a pending error counts as failure. Any object with __float__ is
  // accepted.
  if (v == -1.0 && PyErr_Occurred()) throw ErrorAlreadySet{};
  return v;
}

std::complex<double> Conv<std::complex<double>>::from_py(PyObject* obj) {
  const Py_complex c = PyComplex_AsCComplex(obj);
  // -1.0 in the real part is ambiguous the same way as in the double conversion, so a pending
  // error decides.
  if (c.real == -1.0 && PyErr_Occurred()) throw ErrorAlreadySet{};
  return {c.real, c.imag};
}

std::string Conv<std::string>::from_py(PyObject* obj) {
  if (!PyUnicode_Check(obj)) raise_conversion_error(obj, kStrName);
  Py_ssize_t len = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &len);
  if (utf8 == nullptr) throw ErrorAlreadySet{};
  // The explicit length keeps embedded NUL characters that a C-string copy would cut off.
  return std::string(utf8, static_cast<std::size_t>(len));
}

PyRef Conv<std::string>::to_py(const std::string& s) {
  // "replace" turns invalid UTF-8 bytes into U+FFFD rather than failing the call.
  return PyRef::steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

void check_list_like(PyObject* obj) {
  // A str is itself a sequence, so without this check it would be taken apart character by
  // character.
  if (PyUnicode_Check(obj)) raise(PyExc_TypeError, "Can't take a `str` as a list");
  if (!PySequence_Check(obj)) raise_conversion_error(obj, kSequenceName);
}

PyRef as_fast_sequence(PyObject* obj) {
  // Lists and tuples come back as a new reference to themselves; any other iterable is first
  // materialised into a list.
  return PyRef::steal(PySequence_Fast(obj, "expected a sequence"));
}

Permut32 Conv<Permut32>::from_py(PyObject* obj) {
  // The uint8 conversion raises OverflowError for entries outside 0..255 before
  // Permut32::from_iter validates the values as a permutation.
  const std::vector<uint8_t> values = Conv<std::vector<uint8_t>>::from_py(obj);
  return Permut32::from_iter(values);
}

PyRef Conv<Permut32>::to_py(Permut32 p) {
  const uint8_t n = p.len() > 8 ? 8 : p.len();
  PyRef tuple = PyRef::steal(PyTuple_New(n));
  for (uint8_t i = 0; i < n; ++i) {
    PyTuple_SET_ITEM(tuple.get(), i, PyRef::steal(PyLong_FromLong(p.get(i))).release());
  }
  return tuple;
}

bool init_numpy() {
  // import_array1 is a macro that returns false from this function, with the Python error set,
  // when NumPy cannot be imported. Reaching the next line means success.
  import_array1(false);
  return true;
}

namespace {

template <class T>
PyRef new_array(std::span<const T> values, int ndim, npy_intp* dims, int type) {
  PyRef arr = PyRef::steal(PyArray_SimpleNew(ndim, dims, type));
  // Skipped for an empty span, whose data pointer may be null; memcpy requires a valid pointer
  // even for zero bytes.
  if (!values.empty()) {
    std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(arr.get())), values.data(), values.size_bytes());
  }
  return arr;
}

// `obj` as a C-ordered array of `type` with `ndim` dimensions; refuses
// lossy casts (a float or signed array for unsigned entries).
template <class T>
std::vector<T> array_from(PyObject* obj, const char* what, int type, int ndim, npy_intp* dims) {
  PyArray_Descr* descr = PyArray_DescrFromType(type);  // stolen below
  // Minimum and maximum depth are both `ndim`, so only that exact rank is accepted. No force-cast
  // flag is given, so NumPy allows only safe casts, which refuses a float or signed source. The
  // result is a C-contiguous, aligned copy or view that can be read flat.
  PyObject* converted =
      PyArray_FromAny(obj, descr, ndim, ndim, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED, nullptr);
  if (converted == nullptr) {
    // NumPy's own error is dropped in favour of a message naming `what`. For example, "prints", 2
    // and NPY_UINT16 give "prints: expected a 2-D array of uint16".
    PyErr_Clear();
    raise(PyExc_TypeError, std::string(what) + ": expected a " + std::to_string(ndim) + "-D array of " +
                               (type == NPY_UINT16 ? "uint16" : type == NPY_UINT32 ? "uint32" : "uint64"));
  }
  PyRef arr = PyRef::steal(converted);
  auto* a = reinterpret_cast<PyArrayObject*>(arr.get());
  for (int d = 0; d < ndim; ++d) dims[d] = PyArray_DIM(a, d);
  const auto* data = static_cast<const T*>(PyArray_DATA(a));
  return std::vector<T>(data, data + PyArray_SIZE(a));
}

}  // namespace

PyRef numpy_array(std::span<const uint16_t> values, std::size_t rows, std::size_t cols) {
  // The span is copied as one block into a C-ordered rows×cols array, so it must hold rows*cols
  // entries stored row by row.
  npy_intp dims[2] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(cols)};
  return new_array(values, 2, dims, NPY_UINT16);
}

PyRef numpy_array(std::span<const uint8_t> values) {
  npy_intp dims[1] = {static_cast<npy_intp>(values.size())};
  return new_array(values, 1, dims, NPY_UINT8);
}

PyRef numpy_array(std::span<const uint16_t> values) {
  npy_intp dims[1] = {static_cast<npy_intp>(values.size())};
  return new_array(values, 1, dims, NPY_UINT16);
}

PyRef numpy_array(std::span<const uint32_t> values) {
  npy_intp dims[1] = {static_cast<npy_intp>(values.size())};
  return new_array(values, 1, dims, NPY_UINT32);
}

PyRef numpy_array(std::span<const uint64_t> values) {
  npy_intp dims[1] = {static_cast<npy_intp>(values.size())};
  return new_array(values, 1, dims, NPY_UINT64);
}

std::vector<uint16_t> uint16_matrix_from_py(PyObject* obj, const char* what, std::size_t& rows, std::size_t& cols) {
  npy_intp dims[2];
  std::vector<uint16_t> out = array_from<uint16_t>(obj, what, NPY_UINT16, 2, dims);
  // The shape comes from the converted array, so the caller learns it from the input.
  rows = static_cast<std::size_t>(dims[0]);
  cols = static_cast<std::size_t>(dims[1]);
  return out;
}

std::vector<uint8_t> uint8_array_from_py(PyObject* obj, const char* what) {
  npy_intp dims[1];
  return array_from<uint8_t>(obj, what, NPY_UINT8, 1, dims);
}

std::vector<uint16_t> uint16_array_from_py(PyObject* obj, const char* what) {
  npy_intp dims[1];
  return array_from<uint16_t>(obj, what, NPY_UINT16, 1, dims);
}

std::vector<uint32_t> uint32_array_from_py(PyObject* obj, const char* what) {
  npy_intp dims[1];
  return array_from<uint32_t>(obj, what, NPY_UINT32, 1, dims);
}

std::vector<uint64_t> uint64_array_from_py(PyObject* obj, const char* what) {
  npy_intp dims[1];
  return array_from<uint64_t>(obj, what, NPY_UINT64, 1, dims);
}

ComplexMatrix Conv<ComplexMatrix>::from_py(PyObject* obj) {
  // Non-arrays go through NumPy's default conversion. The result is rechecked because a conversion
  // that fails yields no array.
  PyRef arr = PyArray_Check(obj) ? PyRef::borrow(obj) : PyRef::steal(PyArray_FROM_O(obj));
  if (!PyArray_Check(arr.get())) raise_conversion_error(arr.get(), "NDArray[complex128]");
  auto* a = reinterpret_cast<PyArrayObject*>(arr.get());
  if (PyArray_NDIM(a) != 2) {
    raise(PyExc_TypeError, "dimensionality mismatch:\n from=" + std::to_string(PyArray_NDIM(a)) +
                               ", to=2");
  }
  // The dtype must be complex128 exactly; no cast is attempted.
  if (PyArray_TYPE(a) != NPY_CDOUBLE) {
    PyRef dtype_name = PyRef::steal(PyObject_GetAttrString(
        reinterpret_cast<PyObject*>(PyArray_DESCR(a)), "name"));
    raise(PyExc_TypeError, "type mismatch:\n from=" + str_of(dtype_name.get()) + ", to=complex128");
  }
  const npy_intp rows = PyArray_DIM(a, 0), cols = PyArray_DIM(a, 1);
  // Reading goes by strides rather than assuming contiguity, so transposed or sliced views convert
  // too. For a C-ordered 2×2 complex128 array, s0 is 32 and s1 is 16, so element (1,0) lies 32
  // bytes past the base. A broadcast axis has stride 0, which these checks accept.
  const npy_intp s0 = PyArray_STRIDE(a, 0), s1 = PyArray_STRIDE(a, 1);
  constexpr npy_intp kItem = static_cast<npy_intp>(sizeof(std::complex<double>));
  if (s0 < 0 || s1 < 0 || s0 % kItem != 0 || s1 % kItem != 0) {
    abort_with("Matrix array strides cannot be viewed as a matrix");
  }
  // Shape errors come before copying anything, so a huge broadcast view is
  // refused without allocating its full size.
  check_gate_matrix_shape(static_cast<uint64_t>(rows), static_cast<uint64_t>(cols));
  ComplexMatrix m(static_cast<uint32_t>(rows), static_cast<uint32_t>(cols));
  const char* base = static_cast<const char*>(PyArray_DATA(a));
  for (npy_intp r = 0; r < rows; ++r) {
    for (npy_intp c = 0; c < cols; ++c) {
      const auto* e = reinterpret_cast<const double*>(base + r * s0 + c * s1);
      m(static_cast<uint32_t>(r), static_cast<uint32_t>(c)) = {e[0], e[1]};
    }
  }
  return m;
}

PyRef Conv<ComplexMatrix>::to_py(const ComplexMatrix& m) {
  npy_intp dims[2] = {m.nrows(), m.ncols()};
  // A nonzero order argument makes the new array Fortran-ordered. Each element is written through
  // its (row, column) address, so the result does not depend on that layout.
  PyRef arr = PyRef::steal(PyArray_New(&PyArray_Type, 2, dims, NPY_CDOUBLE, nullptr, nullptr, 0,
                                       NPY_ARRAY_F_CONTIGUOUS, nullptr));
  auto* a = reinterpret_cast<PyArrayObject*>(arr.get());
  for (uint32_t r = 0; r < m.nrows(); ++r) {
    for (uint32_t c = 0; c < m.ncols(); ++c) {
      auto* e = static_cast<double*>(PyArray_GETPTR2(a, r, c));
      e[0] = m(r, c).real();
      e[1] = m(r, c).imag();
    }
  }
  return arr;
}

}  // namespace trevalon::py
