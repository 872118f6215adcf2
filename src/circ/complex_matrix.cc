/*
 * Implements the checks gate matrices go through: conjugate transposition, finiteness, unitarity
 * and entrywise comparison, with tolerances left to the qreal helpers.
 */
#include "circ/complex_matrix.h"

#include <cmath>

#include "scalar/qreal.h"

namespace trevalon {

ComplexMatrix ComplexMatrix::adjoint() const {
  // The result has the swapped shape, so a 2x4 matrix yields a 4x2 one.
  ComplexMatrix out(cols_, rows_);
  for (uint32_t r = 0; r < rows_; ++r) {
    for (uint32_t c = 0; c < cols_; ++c) out(c, r) = std::conj((*this)(r, c));
  }
  return out;
}

bool ComplexMatrix::all_finite() const {
  for (const Complex& z : data_) {
    if (!std::isfinite(z.real()) || !std::isfinite(z.imag())) return false;
  }
  return true;
}

bool ComplexMatrix::is_unitary() const {
  if (rows_ != cols_) return false;
  for (uint32_t i = 0; i < cols_; ++i) {
    for (uint32_t j = 0; j < cols_; ++j) {
      // Entry (i, j) of M†M: column i conjugated, dotted with column j.
      Complex sum = 0;
      for (uint32_t r = 0; r < rows_; ++r) sum += std::conj((*this)(r, i)) * (*this)(r, j);
      if (i == j) sum -= 1.0;
      if (!qreal::near_zero(sum.real()) || !qreal::near_zero(sum.imag())) return false;
    }
  }
  return true;
}

bool ComplexMatrix::quantised_eq(const ComplexMatrix& other) const {
  if (rows_ != other.rows_ || cols_ != other.cols_) return false;
  for (std::size_t i = 0; i < data_.size(); ++i) {
    if (!qreal::eq(data_[i].real(), other.data_[i].real()) ||
        !qreal::eq(data_[i].imag(), other.data_[i].imag())) {
      return false;
    }
  }
  return true;
}

}  // namespace trevalon
