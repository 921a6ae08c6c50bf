/*
 * Keeps the installed Accessibility in a function-local static, which is an AtSpi made on first
 * use until install replaces it.
 */
#include "platform/Accessibility.h"

#include "platform/AtSpi.h"

namespace {

std::unique_ptr<Accessibility>& installed() {
  static std::unique_ptr<Accessibility> accessibility = std::make_unique<AtSpi>();
  return accessibility;
}

} // namespace

Accessibility& Accessibility::shared() { return *installed(); }

void Accessibility::install(std::unique_ptr<Accessibility> accessibility) {
  // A null argument brings back a fresh AtSpi, so shared never dereferences an empty pointer.
  installed() = accessibility ? std::move(accessibility) : std::make_unique<AtSpi>();
}
