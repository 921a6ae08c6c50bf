#pragma once
// What only the test build changes in the characters and the updater: the keys that verify packs and
// updates (the public half of a key pair a test made), and the catalog started afresh. The program
// itself has none of this: these are inline and exist only where a test or the test program uses them.
#include <optional>

#include "bundle/Updater.h"
#include "characters/Catalog.h"
#include "characters/CatalogState.h"
#include "characters/Pack.h"
#include "characters/Pets.h"

struct TestHooks {
  static Pack::Key &packKey() { return Pets::KEY; }
  static Pack::Key &updateKey() { return Updater::KEY; }

  // Forgets the catalog's address, cache folder, document, offline flag and client; the next client gives
  // up after `timeout` seconds without data, and every request after `deadline` seconds when one is given.
  static void resetCatalog(double timeout = Catalog::TIMEOUT, std::optional<double> deadline = std::nullopt) {
    CatalogState::held() = CatalogState{.timeout = timeout, .deadline = deadline};
  }
};
