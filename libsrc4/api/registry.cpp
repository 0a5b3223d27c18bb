// The registry of open datasets: entries indexed by their file index, and
// the counters that number them.
#include "libsrc4/api/registry.h"

#include <array>
#include <cstdint>

namespace telvar {

std::array<tl_file_entry *, kMaxFileIndex + 1> entry_by_index{};

namespace {

std::int16_t file_index_counter = 0;
int open_dataset_count = 0;

// The next file index after the counter that no open dataset holds.
int next_free_index(int counter) {
  for (int tries = 0; tries < kMaxFileIndex; ++tries) {
    counter = counter >= kMaxFileIndex ? 1 : counter + 1;
    if (entry_by_index[static_cast<std::size_t>(counter)] == nullptr) return counter;
  }
  return 0;
}

// What every engine does when no dataset of the process is open any more:
// the classic engine holds nothing then; the enhanced engine releases HDF5.
[[nodiscard]] int run_last_close_hooks() { return tl4_after_last_close(); }

void remove_entry(tl_file_entry *entry) {
  entry_by_index[static_cast<std::size_t>(file_index_of(entry->tlid))] = nullptr;
  delete entry;
}

}  // namespace

int register_entry(tl_file_entry **entryp) {
  const int index = next_free_index(file_index_counter);
  if (index == 0) return TL_ERR_TOO_MANY_OPEN;
  auto *entry = new tl_file_entry;
  file_index_counter = static_cast<std::int16_t>(index);
  entry->tlid = index << 16;
  entry_by_index[static_cast<std::size_t>(index)] = entry;
  *entryp = entry;
  return TL_OK;
}

void unregister_failed_entry(tl_file_entry *entry) {
  const int index = file_index_of(entry->tlid);
  remove_entry(entry);
  file_index_counter = static_cast<std::int16_t>(index - 1);
  // With nothing open, the engines are left as a last close leaves them.
  if (open_dataset_count == 0) (void)run_last_close_hooks();
}

int unregister_closed_entry(tl_file_entry *entry) {
  remove_entry(entry);
  if (--open_dataset_count > 0) return TL_OK;
  TL_TRY(run_last_close_hooks());
  file_index_counter = 0;
  return TL_OK;
}

void count_opened_dataset() { ++open_dataset_count; }

}  // namespace telvar
