// The console of korvane: every text the router shows goes through here,
// written whole and flushed at once, so that its lines keep their order
// with the output of programs run beside it. It writes to the current
// standard output, which carries the UTF-8 recoding when SetUpConsole
// installed it. Error texts carry the bell byte themselves.
#ifndef KV_ROUTER_RUNTIME_CONSOLE_H_
#define KV_ROUTER_RUNTIME_CONSOLE_H_

#include <functional>
#include <string>

namespace kv {

inline constexpr char kBell = '\x07';

class Console final {
 public:
  // Writes `text` as it is.
  void Print(const std::string& text);
  // Writes `text` and a line end.
  void Line(const std::string& text);
  // While a sink is set, what Print and Line would write goes to it (line
  // ends included); an empty function ends the diversion. Write puts such
  // text out.
  void Divert(std::function<void(const std::string&)> sink) { diversion_ = std::move(sink); }
  void Write(const std::string& text);

 private:
  std::function<void(const std::string&)> diversion_;
};

}  // namespace kv

#endif  // KV_ROUTER_RUNTIME_CONSOLE_H_
