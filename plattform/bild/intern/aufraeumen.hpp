#pragma once

#include <utility>

namespace bild::intern {

// Raeumt die Strukturen von libpng und libjpeg beim Verlassen des Rahmens auf,
// der die Stufen mit setjmp aufruft (nie in einer Stufe selbst).
template <class F>
class Aufraeumen {
 public:
  explicit Aufraeumen(F f) : f_(std::move(f)) {}
  Aufraeumen(const Aufraeumen&) = delete;
  Aufraeumen& operator=(const Aufraeumen&) = delete;
  ~Aufraeumen() { f_(); }

 private:
  F f_;
};

}  // namespace bild::intern
