/*
 * Answers scripts with a reply chosen beforehand. The setters store a mode with its text or code;
 * execute checks the script with isDialog, counts it and replies by that mode. For a new layer
 * execute only queues a name, and runIdleTasks makes the layer later, so the caller has the answer
 * before the layer exists. One mutex guards the mode, the queue and the counters.
 */
#include "simhost/KXSimHost_Script.h"

#include <cstdio>
#include <cstring>

#include "simhost/KXSimHost_Host.h"
#include "simhost/KXSimHost_Memory.h"
#include "simhost/KXSimHost_ModelAegp.h"
#include "simhost/KXSimHost_ModelShapes.h"

const char* const KXSimScriptEngine::kDialogTitle = "KX Prism Veil - Bind Shape Layer";

namespace {

const char kNewLayerBase[] = "Prism Veil Shape ";
const char kNoActiveComp[] = "ERROR: No active comp - open a comp before binding.";

bool sNameTaken(const KXSimComp& comp, const std::string& name) {
  for (const KXSimLayer& layer : comp.layers) {
    if (layer.name == name) return true;
  }
  return false;
}

}  // namespace

void KXSimScriptEngine::answer(const std::string& result) {
  std::lock_guard<std::mutex> lock(mMutex);
  mMode = Mode::kAnswer;
  mText = result;
}

void KXSimScriptEngine::fail(A_Err code) {
  std::lock_guard<std::mutex> lock(mMutex);
  mMode = Mode::kFail;
  mCode = code;
}

void KXSimScriptEngine::throwError(const std::string& message) {
  std::lock_guard<std::mutex> lock(mMutex);
  mMode = Mode::kThrow;
  mText = message;
}

void KXSimScriptEngine::answerNewShapeLayer() {
  std::lock_guard<std::mutex> lock(mMutex);
  mMode = Mode::kNewLayer;
}

bool KXSimScriptEngine::isDialog(const std::string& script, int* defaultRadio) {
  const char* prefix = "var s_defaultRadio = ";
  if (script.compare(0, std::strlen(prefix), prefix) != 0) return false;
  const size_t end = script.find(";\n");
  if (end == std::string::npos) return false;
  // The prefix contains no semicolon, so end lies past it and the subtraction cannot wrap.
  const std::string value = script.substr(std::strlen(prefix), end - std::strlen(prefix));
  // Digits only and three at most, so std::stoi below can neither throw nor overflow: 2 and 999
  // pass, -1 and 1000 do not.
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 3) {
    return false;
  }
  const std::string body = script.substr(end + 2);
  // The dialog's own marks: its title, the words of its answers and the new layers' name.
  const char* marks[] = {kDialogTitle, "\"CANCEL\"", "\"ERROR: \"", "\"DEFERRED:\"", "\"N|\"", "\"E|\"",
                         kNewLayerBase, "s_defaultRadio"};
  // The length is counted after the first line, so the number of digits in the radio value does
  // not affect it. A change to the dialog's text that alters its length needs kDialogLength
  // changed as well.
  if (body.size() != kDialogLength) return false;
  for (const char* mark : marks) {
    if (body.find(mark) == std::string::npos) return false;
  }
  if (defaultRadio) *defaultRadio = std::stoi(value);
  return true;
}

A_Err KXSimScriptEngine::execute(KXSimHost& host, const char* script, AEGP_MemHandle* result,
                                 AEGP_MemHandle* error) {
  // Cleared before the argument check, so a refused call leaves no stale handle behind.
  if (result) *result = nullptr;
  if (error) *error = nullptr;
  if (!script || !result || !error) return PF_Err_BAD_CALLBACK_PARAM;
  int radio = -1;
  const bool dialog = isDialog(script, &radio);
  std::lock_guard<std::mutex> lock(mMutex);
  ++mRuns;
  if (!dialog) {
    ++mForeign;
    *error = host.memory().text("SyntaxError: not the effect's dialog script");
    return kKXSimAegpErr;
  }
  mLastRadio = radio;
  switch (mMode) {
    case Mode::kFail:
      return mCode;
    case Mode::kThrow:
      *error = host.memory().text(mText);
      // The call itself succeeds; the exception shows only in the error text, with the result left
      // null.
      return A_Err(0);
    case Mode::kNewLayer: {
      const KXSimComp* comp = host.model().comp(host.model().activeItem);
      if (!comp) {
        *result = host.memory().text(kNoActiveComp);
        return A_Err(0);
      }
      // Takes the first free number: if the composition has layers ending in 1 and 3, the new name
      // ends in 2.
      int n = 1;
      while (sNameTaken(*comp, kNewLayerBase + std::to_string(n))) ++n;
      const std::string name = kNewLayerBase + std::to_string(n);
      mPendingLayers.push_back(name);
      *result = host.memory().text("N|DEFERRED:" + name);
      return A_Err(0);
    }
    case Mode::kAnswer:
      break;
  }
  *result = host.memory().text(mText);
  return A_Err(0);
}

int KXSimScriptEngine::runIdleTasks(KXSimHost& host) {
  std::vector<std::string> names;
  {
    // Empties the queue in one swap and lets go of the lock before the model is changed; a name
    // queued during the loop waits for the next run.
    std::lock_guard<std::mutex> lock(mMutex);
    names.swap(mPendingLayers);
  }
  for (const std::string& name : names) {
    KXSimComp* comp = host.model().comp(host.model().activeItem);
    if (!comp) continue;  // the task checks again and does nothing without a composition
    KXSimLayer* layer = comp->addLayer(KXSimLayerKind::kShape, name);
    KXSimStream* contents = layer ? kxSimShapeContents(*layer) : nullptr;
    if (!contents) continue;
    KXSimStream& group = kxSimAddShapeGroup(*contents, KXSimShapeTransform());
    kxSimAddRect(kxSimGroupContents(group), 300, 300, 0, 0, 70);
  }
  // Counts the names taken from the queue, including those for which no layer could be made.
  return static_cast<int>(names.size());
}

long KXSimScriptEngine::runs() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mRuns;
}

long KXSimScriptEngine::foreignScripts() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mForeign;
}

int KXSimScriptEngine::lastDefaultRadio() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLastRadio;
}
