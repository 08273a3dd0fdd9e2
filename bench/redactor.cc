// Redacts standard input, line by line, to standard output. Driven by redactor.py.

#include <iostream>

#include "vozida/internal/services/diagnostics/redact.h"

int main() {
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
  tovak::vozida::diagnostics::Redactor redactor;
  tovak::vozida::diagnostics::LineRedactor lines(redactor);
  for (std::string line; std::getline(std::cin, line);) {
    if (const auto kept = lines.Line(line)) std::cout << *kept << '\n';
  }
  std::cerr << redactor.Count();
}
