// The registry of open datasets, the messages of the enhanced-format status
// codes and the library version text.
#include <hdf5.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "libsrc4/tl4internal.h"

namespace {

// Texts of the enhanced codes -100 .. -128, indexed by -(code) - 100.
constexpr std::array<const char *, 29> kEnhancedMessages = {
    "Unknown error",
    "HDF error",
    "Can't read file",
    "Can't write file",
    "Can't create file",
    "Can't add HDF5 file metadata",
    "Can't define dimensional metadata",
    "Can't open HDF5 attribute",
    "Problem with variable metadata.",
    "Can't create HDF5 compound type",
    "Attempt to create attribute that alread exists",
    "Attempting telvar-4 operation on telvar-3 file",
    "Attempting telvar-4 operation on strict tl3 telvar-4 file",
    "Attempting telvar-3 operation on telvar-4 file",
    "Parallel operation on file opened for non-parallel access",
    "Error initializing for parallel access",
    "Bad group ID",
    "Bad type ID",
    "Type has already been defined and may not be edited",
    "Bad field ID",
    "Bad class",
    "Mapped access for atomic types only",
    "Attempt to define fill value when data already exists.",
    "Attempt to define var properties, like deflate, after enddef.",
    "Probem with HDF5 dimscales.",
    "No group found.",
    "Cannot specify both contiguous and chunking.",
    "Bad chunk sizes.",
    "Attempt to use feature that was not turned on when Telvar was built.",
};

constexpr const char *kLibraryVersion = "4.0.1-beta3 of Jun  7 2010 08:23:53 $";

}  // namespace

TL_API const char *tl_strerror(int status) {
  if (status <= TL_ERR_UNKNOWN && status >= TL_ERR_NOT_BUILT)
    return kEnhancedMessages[static_cast<std::size_t>(-status + TL_ERR_UNKNOWN)];
  return tl3_strerror(status);
}

TL_API const char *tl_inq_libvers(void) { return kLibraryVersion; }

namespace telvar {

namespace {

tl_file_entry *tl_file_list = nullptr;
std::int16_t file_index_counter = 0;
int open_dataset_count = 0;
bool silence_hdf5_errors = true;

constexpr int kMaxFileIndex = 32767;

int file_index_of(int tlid) { return static_cast<int>((static_cast<unsigned>(tlid) >> 16) & 0xFFFF); }

bool index_in_use(int index) {
  for (const tl_file_entry *e = tl_file_list; e; e = e->next)
    if (file_index_of(e->tlid) == index) return true;
  return false;
}

// The next file index after the counter that no open dataset holds.  Indices
// stay within 1..32767 so that a tlid is never negative.
int next_free_index(int counter) {
  for (int tries = 0; tries < kMaxFileIndex; ++tries) {
    counter = counter >= kMaxFileIndex ? 1 : counter + 1;
    if (!index_in_use(counter)) return counter;
  }
  return 0;
}

void unlink_entry(tl_file_entry *entry) {
  if (entry->prev)
    entry->prev->next = entry->next;
  else
    tl_file_list = entry->next;
  if (entry->next) entry->next->prev = entry->prev;
  delete entry;
}

}  // namespace

tl_file_entry *tl4_find_file(int tlid) {
  const unsigned wanted = static_cast<unsigned>(tlid) & 0xFFFF0000u;
  for (tl_file_entry *e = tl_file_list; e; e = e->next)
    if ((static_cast<unsigned>(e->tlid) & 0xFFFF0000u) == wanted) return e;
  return nullptr;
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
  *entryp = entry;
  return TL_OK;
}

void unregister_failed_entry(tl_file_entry *entry) {
  const int index = file_index_of(entry->tlid);
  unlink_entry(entry);
  file_index_counter = static_cast<std::int16_t>(index - 1);
}

int unregister_closed_entry(tl_file_entry *entry) {
  unlink_entry(entry);
  if (--open_dataset_count > 0) return TL_OK;
  if (H5close() < 0) return TL_ERR_HDF;
  file_index_counter = 0;
  return TL_OK;
}

void count_opened_dataset() { ++open_dataset_count; }

void silence_hdf5_errors_once() {
  if (!silence_hdf5_errors) return;
  silence_hdf5_errors = false;
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

}  // namespace telvar
