// A command line run through the shell, as the e2e tests run kxpv-render.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

// Runs the command line; its stdout and stderr together. *exitCode is the exit status, -1 when
// the command could not start or did not end by itself (a signal). Redirections the command line
// makes of its own ("2>> log", "3>> log") hold for it: the output is joined around it.
inline std::string kxTestRunShell(const std::string& command, int* exitCode)
{
  *exitCode = -1;
  std::string output;
  FILE* pipe = popen(("{ " + command + "\n} 2>&1").c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}
