// The console and log lines of a batch of messages, held until the batch
// is committed, so that "Packed" is printed only for mail that is durable
// in its packet, and every line still comes out in message order. Lines
// printed while a message of the batch is being finished belong to it: a
// message whose append failed loses them, and its failure is reported in
// their place.
#ifndef KV_ROUTER_OUTBOUND_HELD_OUTPUT_H_
#define KV_ROUTER_OUTBOUND_HELD_OUTPUT_H_

#include <functional>
#include <string>
#include <vector>

#include "router/runtime/console.h"

namespace kv {

class HeldOutput final {
 public:
  explicit HeldOutput(Console& console) : console_(console) {}
  ~HeldOutput();  // writes what is still held
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  // Lines from here on belong to `entry` (and are held, from the first
  // entry on), until EndEntry.
  void BeginEntry(int entry);
  void EndEntry();
  bool Holding() const { return holding_; }

  // How Release treats an entry.
  struct Outcome {
    std::function<bool(int)> failed;          // the append failed: its lines go
    std::function<void(int)> report_failure;  // said where its lines were
    std::function<bool(int)> mark_failed;     // the mark failed: said after its lines
    std::function<void(int)> report_mark;
  };
  // Writes the held lines in order and ends the holding.
  void Release(const Outcome& outcome);

 private:
  enum class Kind { kConsole, kLog, kBegin, kEnd };
  struct Held {
    Kind kind;
    int entry;  // -1: no entry
    std::string text;
  };
  void Hold();
  void Stop();

  Console& console_;
  bool holding_ = false;
  int current_ = -1;
  std::vector<Held> held_;
};

}  // namespace kv

#endif  // KV_ROUTER_OUTBOUND_HELD_OUTPUT_H_
