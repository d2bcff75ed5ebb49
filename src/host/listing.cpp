#include "host/listing.h"

#include <algorithm>
#include <cstring>

#include "host/dos_names.h"

namespace velta::host {

namespace {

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
constexpr std::uint8_t kRemoved = 4;

// FNV-1a over the folded bytes, so that names alike but for case meet.
std::uint64_t hash_folded(std::string_view name) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : name) {
    h ^= fold_char(c);
    h *= 0x100000001b3ull;
  }
  // The low bits pick the slot: fold the high ones in.
  return h ^ (h >> 29);
}

}  // namespace

Listing::Listing(const std::vector<std::string>& host_names) {
  for (const std::string& name : host_names) take(name);
  seal();
}

bool Listing::append(std::string_view host_name) {
  if (host_name.empty() || host_name.size() > kMaxNameLength) return false;
  const std::size_t record = 1 + host_name.size();
  if (chunks_.empty() || chunks_.back().size() + record > kChunkSize) {
    if (chunks_.size() >= kMaxChunks) return false;
    chunks_.emplace_back();
  }
  std::vector<char>& chunk = chunks_.back();
  // Reserved whole, so that a chunk never moves or grows in steps.
  if (chunk.capacity() < kChunkSize) chunk.reserve(kChunkSize);
  const auto offset = static_cast<std::uint32_t>(chunk.size());
  chunk.push_back(static_cast<char>(host_name.size()));
  chunk.insert(chunk.end(), host_name.begin(), host_name.end());
  where_.push_back(static_cast<std::uint32_t>(chunks_.size() - 1) << 16 | offset);
  flags_.push_back(0);
  if (!variants_.empty()) variants_.push_back(0);
  return true;
}

bool Listing::take(std::string_view host_name) {
  if (!append(host_name)) return false;
  ++live_;
  return true;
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

bool Listing::folds_to(std::uint32_t entry, std::string_view folded) const {
  std::string_view name = host_name(entry);
  if (name.size() != folded.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (fold_char(static_cast<unsigned char>(name[i])) != static_cast<unsigned char>(folded[i])) {
      return false;
    }
  }
  return true;
}

std::uint64_t Listing::folded_hash(std::uint32_t entry) const {
  return hash_folded(host_name(entry));
}

std::uint64_t Listing::alias_hash(std::uint32_t entry) const {
  return hash_folded(alias_of(entry));
}

// Up to limit live entries whose host names fold alike to host_name's.
std::size_t Listing::fold_count(std::string_view host_name, std::size_t limit) const {
  const std::string folded = fold_name(host_name);
  std::size_t count = 0;
  by_folded_.find(hash_folded(folded), [&](std::uint32_t e) {
    if (folds_to(e, folded)) ++count;
    return count >= limit;
  });
  return count;
}

std::uint32_t Listing::find_host(std::string_view name) const {
  return by_folded_.find(hash_folded(name), [&](std::uint32_t e) { return host_name(e) == name; });
}

// The entry whose DOS name is dos_name (folded), else kNoEntry.
std::uint32_t Listing::dos_holder(std::string_view dos_name) const {
  const std::uint64_t hash = hash_folded(dos_name);
  std::uint32_t holder =
      by_alias_.find(hash, [&](std::uint32_t e) { return alias_of(e) == dos_name; });
  if (holder != kNoEntry) return holder;
  return by_folded_.find(
      hash, [&](std::uint32_t e) { return (flags_[e] & kOwnName) && folds_to(e, dos_name); });
}

bool Listing::give_alias(std::uint32_t entry) {
  if (variants_.empty()) variants_.assign(where_.size(), 0);
  for (std::uint32_t k = 0; k < kMaxAliasVariants; ++k) {
    std::string alias = make_alias(host_name(entry), k);
    if (dos_holder(alias) != kNoEntry) continue;
    variants_[entry] = static_cast<std::uint16_t>(k);
    flags_[entry] |= kAlias;
    if (k > 0) ++later_variants_;
    by_alias_.insert(entry, hash_folded(alias), [this](std::uint32_t e) { return alias_hash(e); });
    return true;
  }
  return false;
}

// Drops removed entries; their numbers go to the entries after them.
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
  sorted_.clear();
  sorted_.shrink_to_fit();
  sorted_valid_ = false;
  later_variants_ = 0;
  live_ = where_.size();
  auto hash_of = [this](std::uint32_t e) { return folded_hash(e); };
  by_folded_.reserve(live_, hash_of);
  for (std::uint32_t e = 0; e < where_.size(); ++e) {
    flags_[e] = 0;
    by_folded_.insert(e, folded_hash(e), hash_of);
  }

  std::vector<std::uint32_t> need_alias;
  for (std::uint32_t e = 0; e < where_.size(); ++e) {
    std::string_view name = host_name(e);
    // Folding keeps a name valid or invalid: it only changes letters' case.
    if (name.front() != '.' && is_valid_short_name(name) && fold_count(name, 2) == 1) {
      flags_[e] = kOwnName;
    } else {
      need_alias.push_back(e);
    }
  }
  std::sort(need_alias.begin(), need_alias.end(),
            [this](std::uint32_t a, std::uint32_t b) { return host_name(a) < host_name(b); });
  for (std::uint32_t e : need_alias) give_alias(e);
}

bool Listing::add(std::string_view name) {
  if (name.empty() || find_host(name) != kNoEntry) return true;
  if (!append(name)) return false;
  const auto entry = static_cast<std::uint32_t>(where_.size() - 1);
  sorted_valid_ = false;
  ++live_;
  // Any other entry that folds alike gives up its own name: name them all anew.
  const bool own_form = name.front() != '.' && is_valid_short_name(name);
  if (own_form && fold_count(name, 1) != 0) {
    assign_all();
    return true;
  }
  by_folded_.insert(entry, folded_hash(entry), [this](std::uint32_t e) { return folded_hash(e); });

  if (own_form) {
    if (dos_holder(fold_name(name)) != kNoEntry) {
      // An alias holds the name: that entry moves.
      assign_all();
      return true;
    }
    flags_[entry] = kOwnName;
    return true;
  }

  // The alias this entry would get if every name were assigned anew, unless
  // that would move an alias of an entry that sorts after it.
  if (variants_.empty()) variants_.assign(where_.size(), 0);
  for (std::uint32_t k = 0; k < kMaxAliasVariants; ++k) {
    std::string alias = make_alias(name, k);
    const std::uint32_t holder = dos_holder(alias);
    if (holder != kNoEntry) {
      if (!(flags_[holder] & kAlias) || host_name(holder) < name) continue;
      assign_all();
      return true;
    }
    variants_[entry] = static_cast<std::uint16_t>(k);
    flags_[entry] = kAlias;
    if (k > 0) ++later_variants_;
    by_alias_.insert(entry, hash_folded(alias), [this](std::uint32_t e) { return alias_hash(e); });
    return true;
  }
  assign_all();
  return true;
}

void Listing::remove(std::string_view name) {
  const std::uint32_t entry = find_host(name);
  if (entry == kNoEntry) return;
  // Others keep their names unless one passed over this entry's name or
  // shared its folded form.
  const bool others_unchanged =
      later_variants_ == 0 && !(is_valid_short_name(name) && fold_count(name, 2) > 1);
  sorted_valid_ = false;
  if (flags_[entry] & kAlias) by_alias_.erase(entry, alias_hash(entry));
  by_folded_.erase(entry, folded_hash(entry));
  flags_[entry] = kRemoved;
  --live_;
  if (!others_unchanged) {
    assign_all();
    return;
  }
  // Compact now and then so that removed entries do not pile up.
  if (where_.size() > 64 && live_ < where_.size() / 2) assign_all();
}

std::uint32_t Listing::find(std::string_view component) const {
  if (component.empty()) return kNoEntry;
  const std::string folded = fold_name(component);
  const std::uint64_t hash = hash_folded(folded);
  std::uint32_t alias =
      by_alias_.find(hash, [&](std::uint32_t e) { return alias_of(e) == folded; });
  if (alias != kNoEntry) return alias;
  // An entry with its own name is the only one that folds to it.
  std::uint32_t exact = kNoEntry;
  std::uint32_t lowest = kNoEntry;
  std::uint32_t own = by_folded_.find(hash, [&](std::uint32_t e) {
    if (!folds_to(e, folded)) return false;
    if (flags_[e] & kOwnName) return true;
    if (host_name(e) == component) exact = e;
    if (lowest == kNoEntry || host_name(e) < host_name(lowest)) lowest = e;
    return false;
  });
  if (own != kNoEntry) return own;
  return exact != kNoEntry ? exact : lowest;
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
    std::sort(sorted_.begin(), sorted_.end(), [this](std::uint32_t a, std::uint32_t b) {
      const std::string_view x = host_name(a);
      const std::string_view y = host_name(b);
      const std::size_t n = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned char fx = fold_char(static_cast<unsigned char>(x[i]));
        const unsigned char fy = fold_char(static_cast<unsigned char>(y[i]));
        if (fx != fy) return fx < fy;
      }
      if (x.size() != y.size()) return x.size() < y.size();
      return x < y;
    });
    sorted_valid_ = true;
  }
  return sorted_;
}

}  // namespace velta::host
