#pragma once
// The pet window's frame between the program, which asks for frames, and the window manager, which has the
// last word on where a window goes (it may keep a frame off a screen edge): the frame it reports is the pet's
// frame, for drags, clicks, settling and the saved place.
//
// The window manager answers the frames asked for in their order, each a moment later, and may report a frame
// on the way (moved, not yet resized). Until it reports the frame asked for last, that frame stays the pet's,
// so a change made meanwhile starts from it rather than from an earlier one; a report of a frame asked for
// earlier only says that the window manager is catching up. Its answer ends the wait whenever it comes. Only
// a window manager that says nothing for the patience ends the wait without one: it never answers (a hidden
// window is not moved), or it kept the window at a frame of its own, the one it reported last, which is then
// the pet's. Whatever it reports later while frames asked for are unanswered has it wait again. A place saved
// when a wait ended without the answer is saved again wherever the pet goes until the answer comes.
//
// Plain values in root coordinates and instants of the program's clock; the pet controller moves the window.
#include <cstddef>
#include <deque>
#include <optional>

#include "platform/Clock.h"
#include "platform/desktop/Geometry.h"

class PetFrame {
public:
  // How long the window manager may say nothing before the wait for its answer ends without one.
  static constexpr double PATIENCE = 0.5; // seconds
  // The most frames asked for that are kept unanswered (a drag asks for 60 a second).
  static constexpr size_t ASKED_MAX = 256;

  // The pet's frame.
  const Rect& frame() const { return pet; }
  // The pet's frame waits for the window manager's answer (and for its silence).
  bool waiting() const { return wait; }

  // A frame asked for, in whole pixels: the pet's frame until the window manager answers it. The same frame
  // as the one asked for last asks the window manager nothing new and changes nothing.
  void ask(const Rect& frame, Instant now);
  // A frame the window manager reported. True when the pet's place is to be saved now.
  bool reported(const Rect& frame, Instant now);
  // Ends the wait once the window manager has said nothing for the patience. True when the pet's place is to
  // be saved now.
  bool waited(Instant now);
  // The pet's place is to be saved once the window manager has answered. True when that is now.
  bool saveWhenAnswered();
  // Nothing waits to be saved (a drag began).
  void keepUnsaved();

private:
  // The wait ends with `frame` as the pet's; true when the pet's place is to be saved now.
  bool answered(const Rect& frame);

  Rect pet;
  std::deque<Rect> asked;   // frames asked for and not reported yet, oldest first
  std::optional<Rect> last; // the frame asked for last
  std::optional<Rect> own; // a report of no frame asked for while some are unanswered: on the way, or its own
  std::optional<Rect> lastReport; // the frame reported last since a frame was asked for
  Instant heard;                  // when the window manager was last asked or heard from
  bool wait = false;
  bool saveOnAnswer = false;    // a place waits for the window manager's answer to be saved
  bool savedUnanswered = false; // the place was saved when a wait ended without the answer
};
