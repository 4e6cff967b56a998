// fexo's console: every message is one line on standard output; a few
// progress lines are built from parts printed without a line end.
#ifndef KV_OUTTOOL_FEXO_CONSOLE_H_
#define KV_OUTTOOL_FEXO_CONSOLE_H_

#include <string>

namespace kv {

void FexoPrintLine(const std::string& text);
// Prints `text` without ending the line.
void FexoPrint(const std::string& text);

}  // namespace kv

#endif  // KV_OUTTOOL_FEXO_CONSOLE_H_
