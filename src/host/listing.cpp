#include "host/listing.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "host/case_fold.h"
#include "host/dos_names.h"

namespace velta::host {

namespace {

// The first eight bytes of a name, folded, as a number that orders as they
// do; decides is false when one of them is beyond ASCII, whose folding may
// order otherwise than its bytes.
struct SortKey {
  std::uint64_t prefix = 0;
  bool decides = true;
};

SortKey sort_key(std::string_view name) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, name.data(), name.size() < 8 ? name.size() : 8);
  std::uint64_t v = 0;
  for (unsigned char b : bytes) v = (v << 8) | b;  // the first byte the highest
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7FULL;
  SortKey key;
  key.decides = (v & kHigh) == 0;
  // Every byte is below 0x80 here: its high bit tells, after an addition
  // that no byte carries out of, whether it is at least 'A' and above 'Z'.
  const std::uint64_t at_least_a = (v & kLow) + 0x3F3F3F3F3F3F3F3FULL;  // 0x80 - 'A'
  const std::uint64_t above_z = (v & kLow) + 0x2525252525252525ULL;     // 0x7F - 'Z'
  const std::uint64_t upper = at_least_a & ~above_z & kHigh;
  key.prefix = v | (upper >> 2);  // 0x20 more: lower case
  return key;
}

// Aliases tried per entry before it is left without one (never reached in
// practice: past the first few, each variant is a fresh hash of 25 bits or more).
constexpr std::uint32_t kMaxAliasVariants = 1u << 16;

// The arena of host names: chunks of just under 64 KiB (a record never
// straddles two; the allocator's own header still fits the 64 KiB), at most
// 2^16 of them, so that a place fits 32 bits.
constexpr std::size_t kChunkSize = (1 << 16) - 64;
constexpr std::size_t kMaxChunks = 1 << 16;
constexpr std::size_t kMaxNameLength = 255;  // a length byte

// Entry flags.
constexpr std::uint8_t kOwnName = 1;
constexpr std::uint8_t kAlias = 2;
constexpr std::uint8_t kPassedOver = 4;  // holds a later choice than its first
constexpr std::uint8_t kRemoved = 8;

// FNV-1a over the case-blind form, so that names alike but for case meet.
std::uint64_t hash_folded(std::string_view name) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for_each_folded(name, [&h](unsigned char c) {
    h ^= c;
    h *= 0x100000001b3ull;
  });
  // The low bits pick the slot: fold the high ones in.
  return h ^ (h >> 29);
}

// An entry whose age cannot be read is taken as the newest.
constexpr EntryAge kNewest{INT64_MAX, 0, UINT64_MAX};

}  // namespace

Listing::Listing(const std::vector<std::string>& host_names) {
  for (const std::string& name : host_names) take(name);
  seal();
}

// The name's record at the end of the arena; its place, or kNoEntry when
// the name or the arena does not allow one.
std::uint32_t Listing::store(std::string_view host_name) {
  if (host_name.empty() || host_name.size() > kMaxNameLength) return kNoEntry;
  const std::size_t record = 1 + host_name.size();
  if (chunks_.empty() || chunks_.back().size() + record > kChunkSize) {
    if (chunks_.size() >= kMaxChunks) return kNoEntry;
    chunks_.emplace_back();
  }
  std::vector<char>& chunk = chunks_.back();
  // Reserved whole, so that a chunk never moves or grows in steps.
  if (chunk.capacity() < kChunkSize) chunk.reserve(kChunkSize);
  const auto offset = static_cast<std::uint32_t>(chunk.size());
  chunk.push_back(static_cast<char>(host_name.size()));
  chunk.insert(chunk.end(), host_name.begin(), host_name.end());
  return static_cast<std::uint32_t>(chunks_.size() - 1) << 16 | offset;
}

bool Listing::append(std::string_view host_name) {
  const std::uint32_t place = store(host_name);
  if (place == kNoEntry) return false;
  where_.push_back(place);
  flags_.push_back(0);
  if (!variants_.empty()) variants_.push_back(0);
  return true;
}

bool Listing::take(std::string_view host_name) {
  const std::uint32_t place = store(host_name);
  if (place == kNoEntry) return false;
  // Only the arena grows while a directory is read; the entries' places are
  // found in it when the reading ends, so that they are sized once.
  if (taken_ == 0) first_taken_ = place;
  ++taken_;
  ++live_;
  return true;
}

void Listing::index_taken() {
  if (taken_ == 0) return;
  where_.reserve(where_.size() + taken_);
  std::uint32_t chunk = first_taken_ >> 16;
  std::size_t offset = first_taken_ & 0xFFFF;
  for (std::size_t n = 0; n < taken_; ++n) {
    if (offset >= chunks_[chunk].size()) {
      ++chunk;
      offset = 0;
    }
    where_.push_back(chunk << 16 | static_cast<std::uint32_t>(offset));
    offset += 1 + static_cast<unsigned char>(chunks_[chunk][offset]);
  }
  flags_.resize(where_.size(), 0);
  if (!variants_.empty()) variants_.resize(where_.size(), 0);
  taken_ = 0;
}

std::string_view Listing::host_name(std::uint32_t entry) const {
  const std::vector<char>& chunk = chunks_[where_[entry] >> 16];
  const std::size_t offset = where_[entry] & 0xFFFF;
  return {chunk.data() + offset + 1, static_cast<unsigned char>(chunk[offset])};
}

std::string Listing::alias_of(std::uint32_t entry) const {
  return make_alias(host_name(entry), variants_[entry]);
}

std::string Listing::dos_name(std::uint32_t entry) const {
  if (flags_[entry] & kOwnName) return fold_name(host_name(entry));
  if (flags_[entry] & kAlias) return alias_of(entry);
  return {};
}

bool Listing::has_alias(std::uint32_t entry) const { return (flags_[entry] & kAlias) != 0; }

bool Listing::folds_to(std::uint32_t entry, std::string_view key) const {
  std::size_t at = 0;
  bool same = true;
  for_each_folded(host_name(entry), [&](unsigned char c) {
    same = same && at < key.size() && static_cast<unsigned char>(key[at]) == c;
    ++at;
  });
  return same && at == key.size();
}

std::uint64_t Listing::folded_hash(std::uint32_t entry) const {
  return hash_folded(host_name(entry));
}

std::uint64_t Listing::alias_hash(std::uint32_t entry) const {
  return hash_folded(alias_of(entry));
}

std::uint32_t Listing::find_host(std::string_view name) const {
  return by_folded_.find(hash_folded(name), [&](std::uint32_t e) { return host_name(e) == name; });
}

// The entry whose DOS name folds to key, else kNoEntry.
std::uint32_t Listing::dos_holder(std::string_view key) const {
  const std::uint64_t hash = hash_folded(key);
  std::uint32_t holder =
      by_alias_.find(hash, [&](std::uint32_t e) { return fold_key(alias_of(e)) == key; });
  if (holder != kNoEntry) return holder;
  return by_folded_.find(
      hash, [&](std::uint32_t e) { return (flags_[e] & kOwnName) && folds_to(e, key); });
}

// An entry's choices of DOS name, in order: its own name folded, where it may
// have one, then the variants of its alias.
bool Listing::wants_own(std::uint32_t entry) const {
  const std::string_view name = host_name(entry);
  return name.front() != '.' && is_valid_short_name(name);
}

std::string Listing::candidate(std::uint32_t entry, std::uint32_t choice) const {
  if (wants_own(entry)) {
    if (choice == 0) return fold_name(host_name(entry));
    --choice;
  }
  return make_alias(host_name(entry), choice);
}

std::uint32_t Listing::choice_held(std::uint32_t entry) const {
  if (flags_[entry] & kOwnName) return 0;
  return variants_[entry] + (wants_own(entry) ? 1u : 0u);
}

// The choices an entry passed over, by their hashes: a name removed frees
// its DOS name for another entry only when one of them wanted it.
void Listing::note_passed_over(std::uint32_t entry, std::uint32_t choice, bool add) {
  for (std::uint32_t earlier = 0; earlier < choice; ++earlier) {
    const std::uint64_t hash = hash_folded(candidate(entry, earlier));
    if (add) {
      wanted_.insert(hash);
    } else if (auto it = wanted_.find(hash); it != wanted_.end()) {
      wanted_.erase(it);
    }
  }
}

void Listing::give(std::uint32_t entry, std::uint32_t choice) {
  const bool own = wants_own(entry);
  if (choice > 0) {
    flags_[entry] |= kPassedOver;
    note_passed_over(entry, choice, true);
  }
  if (own && choice == 0) {
    flags_[entry] |= kOwnName;
    return;
  }
  if (variants_.empty()) variants_.assign(where_.size(), 0);
  variants_[entry] = static_cast<std::uint16_t>(own ? choice - 1 : choice);
  flags_[entry] |= kAlias;
  by_alias_.insert(entry, alias_hash(entry), [this](std::uint32_t e) { return alias_hash(e); });
}

void Listing::take_back(std::uint32_t entry) {
  if (flags_[entry] & kPassedOver) note_passed_over(entry, choice_held(entry), false);
  if (flags_[entry] & kAlias) by_alias_.erase(entry, alias_hash(entry));
  flags_[entry] &= kRemoved;
}

const EntryAge& Listing::age_of(std::uint32_t entry) const {
  auto known = ages_.find(entry);
  if (known != ages_.end()) return known->second;
  EntryAge age;
  if (!age_source_(host_name(entry), age)) age = kNewest;
  return ages_.emplace(entry, age).first->second;
}

// Whether entry a came before entry b: by their ages, else (no source of
// ages) by the order the listing took them in; ages alike by the names.
bool Listing::older(std::uint32_t a, std::uint32_t b) const {
  if (!age_source_) return a < b;
  const EntryAge& x = age_of(a);
  const EntryAge& y = age_of(b);
  const auto key_a = std::tie(x.seconds, x.nanoseconds, x.inode);
  const auto key_b = std::tie(y.seconds, y.nanoseconds, y.inode);
  if (key_a != key_b) return key_a < key_b;
  if (host_name(a) != host_name(b)) return host_name(a) < host_name(b);
  return a < b;
}

// Gives the entry the first of its choices that no older entry holds; a
// newer holder yields it and goes on to its own next choice. Each entry only
// ever moves on to later choices, and of any two that want a name the older
// ends up with it: the names are those of giving them in order of age.
void Listing::claim(std::uint32_t entry) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> waiting{{entry, 0}};
  while (!waiting.empty()) {
    auto [e, choice] = waiting.back();
    waiting.pop_back();
    const std::uint32_t choices = kMaxAliasVariants + (wants_own(e) ? 1u : 0u);
    for (; choice < choices; ++choice) {
      const std::uint32_t holder = dos_holder(fold_key(candidate(e, choice)));
      if (holder == kNoEntry) {
        give(e, choice);
        break;
      }
      if (older(holder, e)) continue;
      const std::uint32_t next = choice_held(holder) + 1;
      take_back(holder);
      give(e, choice);
      waiting.emplace_back(holder, next);
      break;
    }
  }
}

// A name just added is the newest entry: it takes its first choice that no
// entry holds, and moves no other.
void Listing::settle_newcomer(std::uint32_t entry) {
  const std::uint32_t choices = kMaxAliasVariants + (wants_own(entry) ? 1u : 0u);
  for (std::uint32_t choice = 0; choice < choices; ++choice) {
    if (dos_holder(fold_key(candidate(entry, choice))) == kNoEntry) {
      give(entry, choice);
      return;
    }
  }
}

// Drops removed entries; their numbers go to the entries after them, in the
// same order.
void Listing::compact() {
  bool any_removed = false;
  for (std::uint8_t f : flags_) any_removed |= (f & kRemoved) != 0;
  if (!any_removed) return;
  Listing kept;
  for (std::uint32_t e = 0; e < where_.size(); ++e) {
    if (!(flags_[e] & kRemoved)) kept.append(host_name(e));
  }
  chunks_ = std::move(kept.chunks_);
  where_ = std::move(kept.where_);
  flags_ = std::move(kept.flags_);
}

void Listing::assign_all() {
  compact();
  by_folded_.clear();
  by_alias_.clear();
  variants_.clear();
  ages_.clear();
  sorted_.clear();
  sorted_.shrink_to_fit();
  sorted_valid_ = false;
  wanted_.clear();
  live_ = where_.size();
  auto hash_of = [this](std::uint32_t e) { return folded_hash(e); };
  by_folded_.reserve(live_, hash_of);
  for (std::uint32_t e = 0; e < where_.size(); ++e) {
    flags_[e] = 0;
    by_folded_.insert(e, folded_hash(e), hash_of);
  }
  for (std::uint32_t e = 0; e < where_.size(); ++e) claim(e);
}

bool Listing::add(std::string_view name) {
  if (name.empty() || find_host(name) != kNoEntry) return true;
  if (!append(name)) return false;
  const auto entry = static_cast<std::uint32_t>(where_.size() - 1);
  sorted_valid_ = false;
  ++live_;
  by_folded_.insert(entry, folded_hash(entry), [this](std::uint32_t e) { return folded_hash(e); });
  settle_newcomer(entry);
  return true;
}

void Listing::remove(std::string_view name) {
  const std::uint32_t entry = find_host(name);
  if (entry == kNoEntry) return;
  const std::string freed = dos_name(entry);
  sorted_valid_ = false;
  take_back(entry);
  by_folded_.erase(entry, folded_hash(entry));
  flags_[entry] = kRemoved;
  ages_.erase(entry);
  --live_;
  // The name freed goes to the entries that wanted it, as a fresh reading
  // would give it.
  if (!freed.empty() && wanted_.count(hash_folded(freed)) != 0) {
    assign_all();
    return;
  }
  // Compact now and then so that removed entries do not pile up.
  if (where_.size() > 64 && live_ < where_.size() / 2) assign_all();
}

Listing::Found Listing::lookup(std::string_view component, std::string_view typed,
                               std::string_view given) const {
  if (component.empty()) return {};
  if (!typed.empty()) {
    const std::uint32_t exact = find_host(typed);
    if (exact != kNoEntry) return {exact, false};
  }
  const std::string key = fold_key(component);
  const std::uint32_t holder = dos_holder(key);
  if (holder != kNoEntry) return {holder, false};
  if (!given.empty()) {
    const std::uint32_t exact = find_host(given);
    if (exact != kNoEntry) return {exact, false};
  }
  Found found;
  std::size_t alike = 0;
  by_folded_.find(hash_folded(key), [&](std::uint32_t e) {
    if (!folds_to(e, key)) return false;
    found.entry = e;
    return ++alike > 1;
  });
  if (alike > 1) return {kNoEntry, true};
  return found;
}

std::vector<std::uint32_t> Listing::fold_alike(std::string_view component) const {
  const std::string key = fold_key(component);
  std::vector<std::uint32_t> alike;
  by_folded_.find(hash_folded(key), [&](std::uint32_t e) {
    if (folds_to(e, key)) alike.push_back(e);
    return false;
  });
  std::sort(alike.begin(), alike.end(),
            [this](std::uint32_t a, std::uint32_t b) { return host_name(a) < host_name(b); });
  return alike;
}

const std::vector<std::uint32_t>& Listing::sorted() const {
  if (!sorted_valid_) {
    sorted_.clear();
    sorted_.reserve(live_);
    for (std::uint32_t e = 0; e < where_.size(); ++e) {
      if (flags_[e] & (kOwnName | kAlias)) sorted_.push_back(e);
    }
    // The order a user sees in a listing of the Linux names, the same on
    // every file system: by folded bytes, names alike but for case by their
    // own bytes. For 8.3 names it is the order of their DOS names.
    auto in_order = [this](std::uint32_t a, std::uint32_t b) {
      const std::string_view x = host_name(a);
      const std::string_view y = host_name(b);
      const int order = fold_compare(x, y);
      return order != 0 ? order < 0 : x < y;
    };
    // Most names part within their first eight bytes: those, folded into
    // one number, decide without the comparison of the names. Made at each
    // comparison, they take no memory beside the list.
    std::sort(sorted_.begin(), sorted_.end(), [this, &in_order](std::uint32_t a, std::uint32_t b) {
      const SortKey x = sort_key(host_name(a));
      const SortKey y = sort_key(host_name(b));
      if (x.decides && y.decides && x.prefix != y.prefix) return x.prefix < y.prefix;
      return in_order(a, b);
    });
    sorted_valid_ = true;
  }
  return sorted_;
}

}  // namespace velta::host
