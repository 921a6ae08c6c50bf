#pragma once
// Other applications' accessibility trees, as far as the desktop chat watcher reads them: elements with
// a role, a few texts, children, a parent and a document address.
//
// The watcher calls this small interface; the default implementation speaks AT-SPI 2 (platform/AtSpi),
// tests install an in-memory tree. Every read that fails (accessibility off, an application busy beyond
// the time-out, an element gone) answers "no value": none, an empty list or a null element.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Accessible;
using Element = std::shared_ptr<Accessible>;

class Accessible {
public:
  // The roles the watcher tells apart, under the names its algorithm uses; every other role answers with
  // a text of its own.
  static inline const std::string WEB_AREA = "AXWebArea";
  static inline const std::string BUTTON = "AXButton";
  static inline const std::string TEXT_AREA = "AXTextArea";
  static inline const std::string TEXT_FIELD = "AXTextField";
  // The texts a button may carry its label in.
  static inline const std::string DESCRIPTION = "AXDescription";
  static inline const std::string TITLE = "AXTitle";
  static inline const std::string HELP = "AXHelp";

  virtual ~Accessible() = default;
  // None once the element no longer answers (the way a stale element is recognised).
  virtual std::optional<std::string> role() = 0;
  // One of DESCRIPTION, TITLE, HELP.
  virtual std::optional<std::string> text(const std::string& attribute) = 0;
  // Its first `most` children, in order, each handed to `take` until it answers false: an application
  // may list any number, and a walk that can visit no more asks for no more. Children the application
  // hands out one by one (a toolkit's socket) are read as they are taken, so a walk reads hardly more of
  // them than it visits, and their listing ends at the first one that cannot be read. None for `most` 0
  // or less.
  virtual void eachChild(int most, const std::function<bool(const Element&)>& take) = 0;
  // Its first `most` children, all of them taken.
  std::vector<Element> children(int most) {
    std::vector<Element> list;
    eachChild(most, [&](const Element& child) {
      list.push_back(child);
      return true;
    });
    return list;
  }
  // Null at the top or when it cannot be read.
  virtual Element parent() = 0;
  // The address of the document a web area shows.
  virtual std::optional<std::string> url() = 0;
  // The same element of the same application (two reads of one element give two objects).
  virtual bool same(const Accessible& other) const = 0;

  // The buttons below this element that carry a label `wanted` accepts (under DESCRIPTION, TITLE or
  // HELP), in tree order, where the application lists an element's buttons in one request; none where
  // it cannot, did not answer every read or has `limit` buttons or more there, and the caller walks. The
  // listing reaches every button below, also those a bounded walk would not, so an empty list means no walk
  // can find one.
  struct Buttons {
    std::vector<Element> labelled;
    bool fewer = false; // the subtree, this element included, holds fewer than `limit` elements
  };
  virtual std::optional<Buttons> buttons(const std::function<bool(const std::string&)>& wanted, int limit) {
    (void)wanted, (void)limit;
    return std::nullopt;
  }
  // Reads ahead, in few round trips, what a walk below this element will ask (roles, children and
  // labels) down to `depth` levels and for at most `limit` elements, not entering elements whose role is
  // one of `closed`. While the returned handle lives, those reads are answered from it; afterwards every
  // read asks the application again. Nothing to read ahead by default.
  virtual std::shared_ptr<void> readAhead(int depth, int limit, const std::vector<std::string>& closed) {
    (void)depth, (void)limit, (void)closed;
    return nullptr;
  }
};

class Accessibility {
public:
  virtual ~Accessibility() = default;
  // Whether the accessibility bus answers and accessibility is switched on. Safe from any thread.
  virtual bool trusted() = 0;
  // The answer `trusted` would give, where it is known without asking the bus (no change signalled since it
  // was settled); none where only `trusted` can tell. Never waits: safe on the main loop.
  virtual std::optional<bool> trustKnown() { return std::nullopt; }
  // Switches accessibility on for the desktop session (applications then expose their content).
  virtual void prompt() = 0;
  // Opens the desktop's accessibility settings; false when there is nothing to open.
  virtual bool openSettings() = 0;
  // What a pass reads first of one element it knew from the pass before.
  struct FirstRead {
    Element element;
    bool role = true;      // its role (not wanted where a pass only lists the element's children)
    int children = 0;      // its children, up to so many (0: none)
    bool address = false;  // its document address
    // The listing of up to so many buttons below it (0: none), with the labels of the buttons it listed
    // the last time (most often the same buttons again).
    int buttons = 0;
    // Elements below it, each the child of the one before, where a walk up is expected from the last:
    // their parents, the roles of all but the last, and the count of the elements below it (up to
    // `buttons`) that such a walk asks for.
    std::vector<Element> path;
  };
  // Reads what each element of `reads` asks for, all in one round trip; while the returned handle lives,
  // those elements and the ones reached from them (their children, parents, listed buttons) answer those
  // reads from it, and ask the application for anything else. Nothing is read ahead by default.
  virtual std::shared_ptr<void> readFirst(const std::vector<FirstRead>& reads) {
    (void)reads;
    return nullptr;
  }
  // The running applications known under one of `names` (compared case-insensitively with the
  // application's accessible name and its process name), in the desktop's order; their children are
  // their windows. Each read waits at most `timeout` seconds. Called from one thread at a time.
  virtual std::vector<Element> applications(const std::vector<std::string>& names, double timeout) = 0;

  // The installed implementation; AT-SPI until something else is installed.
  static Accessibility& shared();
  // Replaces it (none: back to AT-SPI).
  static void install(std::unique_ptr<Accessibility> accessibility);
};
