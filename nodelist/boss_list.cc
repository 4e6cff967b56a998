// Boss record list with in-place replacement by override lists.
#include "nodelist/boss_list.h"

namespace kv {

void BossList::BeginFile(int override_kind) {
  FinishSplice();
  pending_ = false;
  override_kind_ = override_kind;
}

void BossList::EndFile() {
  FinishSplice();
  pending_ = false;
}

void BossList::FinishSplice() { insert_at_ = records_.end(); }

// Whether r belongs to the entity of the override key record. Looking for
// the entity compares the region itself; the run to be removed (and the
// records of a pending entity) also takes the region's hosts and hubs,
// which carry region 0, up to the next region record.
bool BossList::SameEntity(const BossRecord& key, const BossRecord& r, bool for_removal) const {
  if (r.zone != key.zone) return false;
  switch (override_kind_) {
    case kKindHost:
      return r.net == key.net;
    case kKindRegion:
      return r.region == key.region || (for_removal && r.region == 0);
    default:
      return true;
  }
}

void BossList::ReplaceEntity(const BossRecord& key) {
  auto first = records_.begin();
  while (first != records_.end() && !SameEntity(key, *first, false)) ++first;
  if (first == records_.end()) {
    pending_ = true;
    pending_record_ = key;
    return;
  }
  auto last = first;
  ++last;
  while (last != records_.end() && SameEntity(key, *last, true)) ++last;
  insert_at_ = records_.erase(first, last);
  records_.insert(insert_at_, key);
}

void BossList::Insert(const BossRecord& record, int kind) {
  if (pending_) {
    if (SameEntity(pending_record_, record, true)) return;
    pending_ = false;
  }
  if (override_kind_ != kKindNodelist && kind == override_kind_) {
    FinishSplice();
    ReplaceEntity(record);
    return;
  }
  records_.insert(insert_at_, record);
}

}  // namespace kv
