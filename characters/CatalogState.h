#pragma once
// Everything the catalog keeps for the life of the process. Main loop only. Apart from Catalog.h so the
// test build can start it afresh; the program itself never does.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "characters/Catalog.h"
#include "characters/Http.h"

struct CatalogState {
  std::optional<std::optional<std::string>> base;
  std::optional<std::filesystem::path> cache;
  bool loaded = false;
  std::optional<Catalog::Contents> contents;
  bool offline = false;
  std::unique_ptr<Http> session;
  // The client gives up after `timeout` seconds without data, and every request after `deadline` seconds
  // when one is set (else after the request's own deadline).
  double timeout = Catalog::TIMEOUT;
  std::optional<double> deadline;

  static CatalogState &held();
};
