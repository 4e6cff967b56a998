// The compiler's boss records in index order. Nodelist records are
// appended; an override list (network, region or zone list) replaces each
// net, region or zone it contains in place, so the order of the index
// stays that of the nodelists. Entities the nodelists do not contain cannot
// be added by an override: their records are dropped.
#ifndef KV_NODELIST_BOSS_LIST_H_
#define KV_NODELIST_BOSS_LIST_H_

#include <cstdint>
#include <list>

#include "nodelist/index_format.h"

namespace kv {

// Record kinds, after the line they come from; the override kinds 1 to 3
// are the key records of network, region and zone lists.
inline constexpr int kKindNodelist = 0;
inline constexpr int kKindHost = 1;
inline constexpr int kKindRegion = 2;
inline constexpr int kKindZone = 3;
inline constexpr int kKindHub = 4;

class BossList {
 public:
  // Starts a file whose override kind is 0 (nodelist) or 1 to 3.
  void BeginFile(int override_kind);
  // Ends the current file: finishes a splice, forgets a pending record.
  void EndFile();

  // Adds one record of the given kind in the way the current file's
  // override kind asks for.
  void Insert(const BossRecord& record, int kind);

  const std::list<BossRecord>& records() const { return records_; }

 private:
  bool SameEntity(const BossRecord& key, const BossRecord& r, bool for_removal) const;
  void FinishSplice();
  void ReplaceEntity(const BossRecord& key);

  std::list<BossRecord> records_;
  int override_kind_ = kKindNodelist;
  // New records go in front of this one; end() outside a splice, so that
  // ending a splice is just pointing it back at the tail.
  std::list<BossRecord>::iterator insert_at_ = records_.end();
  bool pending_ = false;  // an override key the index does not contain
  BossRecord pending_record_;
};

}  // namespace kv

#endif  // KV_NODELIST_BOSS_LIST_H_
