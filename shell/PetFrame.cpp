#include "shell/PetFrame.h"

#include <algorithm>
#include <iterator>
#include <utility>

void PetFrame::ask(const Rect& frame, Instant now) {
  // The window sends the window manager only a frame that differs from the one it asked for last: asked
  // again, nothing new is asked and no answer comes.
  if (last == frame) return;
  last = frame;
  pet = frame;
  asked.push_back(frame);
  if (asked.size() > ASKED_MAX) asked.pop_front();
  own.reset();
  lastReport.reset();
  heard = now;
  wait = true;
  // This wait ends in a save of its own when one is asked for.
  savedUnanswered = false;
}

bool PetFrame::reported(const Rect& frame, Instant now) {
  heard = now;
  // The X server and the window manager both tell of a change: the same frame again, with nothing asked for
  // since, is no new answer.
  if (lastReport == frame) return false;
  lastReport = frame;
  auto match = std::find(asked.begin(), asked.end(), frame);
  if (match != asked.end()) {
    bool answersLast = std::next(match) == asked.end();
    asked.erase(asked.begin(), std::next(match));
    own.reset();
    if (answersLast) return answered(frame);
    // An answer to an earlier frame: the window manager is catching up, and the last one stays the pet's.
    wait = true;
    return false;
  }
  if (!asked.empty()) {
    // On the way to a frame asked for, or a frame of the window manager's own instead: the pet's once it
    // says nothing more.
    own = frame;
    wait = true;
    return false;
  }
  // Every frame asked for answered: the window manager moved the window itself.
  bool moved = frame != pet;
  pet = frame;
  return moved && savedUnanswered;
}

bool PetFrame::waited(Instant now) {
  if (!wait || now - heard < Seconds(PATIENCE)) return false;
  wait = false;
  bool moved = own && *own != pet;
  if (own) pet = *own;
  if (saveOnAnswer) {
    saveOnAnswer = false;
    savedUnanswered = true;
    return true;
  }
  return moved && savedUnanswered;
}

bool PetFrame::saveWhenAnswered() {
  saveOnAnswer = wait;
  return !wait;
}

void PetFrame::keepUnsaved() { saveOnAnswer = savedUnanswered = false; }

bool PetFrame::answered(const Rect& frame) {
  bool save = saveOnAnswer || (savedUnanswered && frame != pet);
  pet = frame;
  wait = false;
  saveOnAnswer = savedUnanswered = false;
  return save;
}
