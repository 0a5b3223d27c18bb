// The registry of open datasets: entries indexed by their file index, the
// counters that number them, and the process-wide default format.
#include "libsrc4/api/registry.h"

#include <array>
#include <cstdint>

#include "libsrc4/tl4.h"

namespace telvar {

namespace {

// File indices stay within 1..32767 so that a tlid is never negative.
constexpr int kMaxFileIndex = 32767;

tl_file_entry *tl_file_list = nullptr;
std::array<tl_file_entry *, kMaxFileIndex + 1> entry_by_index{};
std::int16_t file_index_counter = 0;
int open_dataset_count = 0;

int file_index_of(int tlid) {
  return static_cast<int>((static_cast<unsigned>(tlid) >> 16) & 0xFFFF);
}

// The next file index after the counter that no open dataset holds.
int next_free_index(int counter) {
  for (int tries = 0; tries < kMaxFileIndex; ++tries) {
    counter = counter >= kMaxFileIndex ? 1 : counter + 1;
    if (entry_by_index[static_cast<std::size_t>(counter)] == nullptr) return counter;
  }
  return 0;
}

void unlink_entry(tl_file_entry *entry) {
  if (entry->prev)
    entry->prev->next = entry->next;
  else
    tl_file_list = entry->next;
  if (entry->next) entry->next->prev = entry->prev;
  entry_by_index[static_cast<std::size_t>(file_index_of(entry->tlid))] = nullptr;
  delete entry;
}

}  // namespace

int process_default_format() { return default_format(); }

int &default_format() {
  static int format = TL_FORMAT_CLASSIC;
  return format;
}

tl_file_entry *tl4_find_file(int tlid) {
  const int index = file_index_of(tlid);
  return index <= kMaxFileIndex ? entry_by_index[static_cast<std::size_t>(index)] : nullptr;
}

int register_entry(tl_file_entry **entryp) {
  const int index = next_free_index(file_index_counter);
  if (index == 0) return TL_ERR_TOO_MANY_OPEN;
  auto *entry = new tl_file_entry;
  file_index_counter = static_cast<std::int16_t>(index);
  entry->tlid = index << 16;
  entry->next = tl_file_list;
  if (tl_file_list) tl_file_list->prev = entry;
  tl_file_list = entry;
  entry_by_index[static_cast<std::size_t>(index)] = entry;
  *entryp = entry;
  return TL_OK;
}

void unregister_failed_entry(tl_file_entry *entry) {
  const int index = file_index_of(entry->tlid);
  unlink_entry(entry);
  file_index_counter = static_cast<std::int16_t>(index - 1);
  // With nothing open, HDF5 is left as a last close leaves it.
  if (open_dataset_count == 0) tl4_release_library();
}

int unregister_closed_entry(tl_file_entry *entry) {
  unlink_entry(entry);
  if (--open_dataset_count > 0) return TL_OK;
  TL_TRY(tl4_release_library());
  file_index_counter = 0;
  return TL_OK;
}

void count_opened_dataset() { ++open_dataset_count; }

}  // namespace telvar
