#pragma once
// The "quillo" scheme with the single host "app": pages and assets of the web folder, files of the packs
// the library finds ("pets/<id>/<path>") and catalog files ("remote/<path>"). Anything it cannot serve
// fails as a file that does not exist. Each web view gets its own instance; main loop only.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/Scheme.h"

class Files : public SchemeServer, public std::enable_shared_from_this<Files> {
public:
  void start(const std::shared_ptr<SchemeTask>& task) override;
  void stop(const SchemeTask* task) override;

  // MIME types by lower-case file extension.
  static const std::map<std::string, std::string>& types();
  // The decoded path of an address of the scheme's host "app"; none for any other host or a bad address.
  static std::optional<std::string> path(const std::string& uri);
  // The file a local path names: below the folder of the pack `Pets::find` gives for "pets/<id>/...", else
  // below WEB_DIR. None when the path climbs out of that folder.
  static std::optional<std::filesystem::path> local(const std::string& path);

private:
  static void send(SchemeTask& task, const std::string& path, const std::string& data);
  // Tasks that wait for a catalog file; a stopped one leaves this set and is never answered.
  std::set<const SchemeTask*> pending;
};
