// A stand-in for the host's script engine behind AEGP_ExecuteScript. It runs no script: it
// checks that the text it is given is the effect's bind dialog (one line declaring
// s_defaultRadio, then the dialog's text) and answers what the test chose: a result text, a
// failure of the call, or an exception raised in the script. It can also play the user who
// picks "Create new Shape Layer": the answer names the first free "Prism Veil Shape <n>" of the
// active composition and the layer is made when the host next runs its idle tasks, as the
// dialog schedules it. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "hostsdk.h"

class KXSimHost;

class KXSimScriptEngine {
 public:
  // The dialog's text is this long and carries this title.
  static constexpr size_t kDialogLength = 6445;
  static const char* const kDialogTitle;

  // What the next scripts answer, until changed. The default answers "CANCEL".
  void answer(const std::string& result);
  void fail(A_Err code);                          // the call returns code, hands back nothing
  void throwError(const std::string& message);    // an error text and no result
  // "N|DEFERRED:<name>", the new layer made at the next runIdleTasks(); without an active
  // composition the dialog's own "ERROR: No active comp - open a comp before binding.".
  void answerNewShapeLayer();

  // Runs the tasks scripts scheduled: makes the awaited shape layers (in the composition that
  // is active then, when there is one). Returns the tasks run.
  int runIdleTasks(KXSimHost& host);

  long runs() const;            // scripts given to the engine
  long foreignScripts() const;  // scripts that were not the effect's dialog
  int lastDefaultRadio() const; // the s_defaultRadio of the last dialog; -1 before any

  // What AEGP_ExecuteScript does.
  A_Err execute(KXSimHost& host, const char* script, AEGP_MemHandle* result, AEGP_MemHandle* error);

  // Whether `script` is the effect's dialog; its s_defaultRadio when it is.
  static bool isDialog(const std::string& script, int* defaultRadio);

 private:
  enum class Mode { kAnswer, kFail, kThrow, kNewLayer };
  mutable std::mutex mMutex;
  Mode mMode = Mode::kAnswer;
  std::string mText = "CANCEL";
  A_Err mCode = 0;
  std::vector<std::string> mPendingLayers;  // names of shape layers to make at idle
  long mRuns = 0;
  long mForeign = 0;
  int mLastRadio = -1;
};
