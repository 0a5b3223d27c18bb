// The baselines of the classic workloads: the same bytes moved by hand,
// with no library in the way.  Values are byte-swapped (and converted)
// through a 1 MiB buffer and written or read with write/read; records go
// through an 8 KiB buffer; single values take one pwrite or pread each.
//
// The swap loops carry the same multi-versioning as the library's kernels,
// so that the baseline is the fastest plain code for this machine rather
// than the code the default x86-64 target allows.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/harness.h"

namespace {

using bench::Workload;

// Room for a classic header: the baseline files carry the same prefix.
constexpr std::size_t kHeaderBytes = 128;
// Room for 262144 values of 4 bytes in their file form, the step of write_array and read_array.
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
constexpr std::size_t kRecordBufferBytes = 8192;

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// GCC builds each marked loop once per listed target, and the version for the CPU at hand is
// chosen when the program is loaded. Elsewhere the macro is empty and one plain version is built.
#define BASELINE_KERNEL __attribute__((target_clones("avx2", "ssse3", "default")))
#else
#define BASELINE_KERNEL
#endif

// The swap is unconditional, so the output is big-endian on a little-endian host: 1.0f, with the
// bits 0x3F800000, leaves as 3F 80 00 00. memcpy moves the bits without any demand on the
// alignment of the byte buffer. out needs room for 4 * n bytes.
BASELINE_KERNEL void swap_floats_out(const float *in, std::size_t n, unsigned char *out) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &in[i], 4);
    bits = __builtin_bswap32(bits);
    std::memcpy(out + 4 * i, &bits, 4);
  }
}

// Each double is rounded to float before the swap, so 8 bytes of input give 4 of output, and out
// again needs 4 * n bytes.
BASELINE_KERNEL void narrow_floats_out(const double *in, std::size_t n, unsigned char *out) {
  for (std::size_t i = 0; i < n; ++i) {
    const float value = static_cast<float>(in[i]);
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    bits = __builtin_bswap32(bits);
    std::memcpy(out + 4 * i, &bits, 4);
  }
}

// The inverse of swap_floats_out. The swap is done on the integer bits, so no float with reversed
// bytes is ever formed.
BASELINE_KERNEL void swap_floats_in(const unsigned char *in, std::size_t n, float *out) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, in + 4 * i, 4);
    bits = __builtin_bswap32(bits);
    std::memcpy(&out[i], &bits, 4);
  }
}

// For values of 4 or 8 bytes; the size picks the branch at compile time. The pointer returned is
// just past the bytes written, so calls can be chained through a record. There is no bounds check:
// the caller makes sure of the room.
template <class T>
unsigned char *append_big_endian(unsigned char *p, T value) {
  if constexpr (sizeof(T) == 4) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    bits = __builtin_bswap32(bits);
    std::memcpy(p, &bits, 4);
  } else {
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    bits = __builtin_bswap64(bits);
    std::memcpy(p, &bits, 8);
  }
  return p + sizeof(T);
}

// ---------------------------------------------------------------------------
// Descriptors
// ---------------------------------------------------------------------------

int open_or_fail(const std::string &path, int flags) {
  // The mode 0666, reduced by the umask, counts only when flags holds O_CREAT; a plain open
  // ignores it.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  bench::check(fd >= 0, "open failed");
  return fd;
}

void write_all(int fd, const unsigned char *bytes, std::size_t n) {
  while (n > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. A result
    // of 0 fails the check as an error does, which keeps the loop from spinning.
    const ssize_t w = ::write(fd, bytes, n);
    bench::check(w > 0, "write failed");
    bytes += w;
    n -= static_cast<std::size_t>(w);
  }
}

void read_all(int fd, unsigned char *bytes, std::size_t n) {
  while (n > 0) {
    // A result of 0 is the end of the file, so a file shorter than the caller expects ends in a
    // failed check and not in a buffer filled in part.
    const ssize_t r = ::read(fd, bytes, n);
    bench::check(r > 0, "read failed or the file is short");
    bytes += r;
    n -= static_cast<std::size_t>(r);
  }
}

// Some file systems report a failed write only at close, hence the check.
void close_or_fail(int fd) { bench::check(::close(fd) == 0, "close failed"); }

// ---------------------------------------------------------------------------
// Whole arrays through a 1 MiB buffer
// ---------------------------------------------------------------------------

struct GridData {
  // The grid workloads share one GridData, so they have to run one after another: buffer is
  // scratch space for both directions, and read_back is overwritten by each read.
  std::vector<float> floats = bench::patterned<float>(bench::kGridSide * bench::kGridSide);
  std::vector<double> doubles = bench::patterned<double>(bench::kGridSide * bench::kGridSide);
  std::vector<float> read_back = std::vector<float>(bench::kGridSide * bench::kGridSide);
  std::vector<unsigned char> buffer = std::vector<unsigned char>(kBufferBytes);
};

// encode(in, n, out) turns n values into 4 * n file bytes whatever T is, so one loop serves both
// floats and doubles.
template <class T, class Encode>
void write_array(const std::string &path, const std::vector<T> &values, GridData &data,
                 Encode encode) {
  const int fd = open_or_fail(path, O_WRONLY | O_CREAT | O_TRUNC);
  // The buffer may still hold a piece of an earlier array, so the header's bytes are cleared
  // before they are written.
  std::memset(data.buffer.data(), 0, kHeaderBytes);
  write_all(fd, data.buffer.data(), kHeaderBytes);
  // Counted in stored floats, not in values of T. The last round takes what is left: 600000 values
  // would go as 262144, 262144 and 75712.
  const std::size_t per_buffer = kBufferBytes / sizeof(float);
  for (std::size_t first = 0; first < values.size(); first += per_buffer) {
    const std::size_t n = std::min(per_buffer, values.size() - first);
    encode(&values[first], n, data.buffer.data());
    write_all(fd, data.buffer.data(), n * sizeof(float));
  }
  close_or_fail(fd);
}

void read_array(const std::string &path, std::size_t n_values, GridData &data) {
  const int fd = open_or_fail(path, O_RDONLY);
  // Read only to move the file position past the header; the first piece overwrites it in the
  // buffer. read_back must have at least n_values places.
  read_all(fd, data.buffer.data(), kHeaderBytes);
  const std::size_t per_buffer = kBufferBytes / sizeof(float);
  for (std::size_t first = 0; first < n_values; first += per_buffer) {
    const std::size_t n = std::min(per_buffer, n_values - first);
    read_all(fd, data.buffer.data(), n * sizeof(float));
    swap_floats_in(data.buffer.data(), n, &data.read_back[first]);
  }
  close_or_fail(fd);
}

Workload raw_write(const std::string &path, GridData &data) {
  Workload w;
  w.name = "raw-write";
  w.bytes = data.floats.size() * sizeof(float);
  w.prepare = [path] { bench::remove_file(path); };
  // The path is copied but data is held by reference, and the closure runs after this function has
  // returned, so data has to outlive the workload.
  w.work = [path, &data] { write_array(path, data.floats, data, swap_floats_out); };
  return w;
}

Workload raw_convert_write(const std::string &path, GridData &data) {
  Workload w;
  w.name = "raw-convert-write";
  // Counts the 4 bytes per value that reach the file, not the 8 taken from memory, so the figure
  // compares directly with that of raw-write.
  w.bytes = data.floats.size() * sizeof(float);
  w.prepare = [path] { bench::remove_file(path); };
  w.work = [path, &data] { write_array(path, data.doubles, data, narrow_floats_out); };
  return w;
}

Workload raw_read(const std::string &path, GridData &data) {
  Workload w;
  w.name = "raw-read";
  w.bytes = data.floats.size() * sizeof(float);
  // The file comes from the same floats that verify compares with, and swapping twice restores
  // each bit pattern, so the comparison can be exact.
  w.setup = [path, &data] { write_array(path, data.floats, data, swap_floats_out); };
  w.work = [path, &data] { read_array(path, data.floats.size(), data); };
  w.verify = [&data] { bench::check(data.read_back == data.floats, "read back differs"); };
  return w;
}

// ---------------------------------------------------------------------------
// Records through an 8 KiB buffer
// ---------------------------------------------------------------------------

struct RecordData {
  // The floats of record r are at 3 * r to 3 * r + 2, and its double is at t[r].
  std::vector<float> xyz = bench::patterned<float>(3 * bench::kRecords);
  std::vector<double> t = bench::patterned<double>(bench::kRecords);
};

// 20 bytes, packed without the padding a struct of these fields would get on x86-64. The 8 KiB
// buffer holds 409 such records, 8180 bytes.
constexpr std::size_t kRecordBytes = 3 * sizeof(float) + sizeof(double);

Workload raw_records(const std::string &path, const RecordData &data) {
  Workload w;
  w.name = "raw-records";
  w.bytes = bench::kRecords * kRecordBytes;
  w.ops = bench::kRecords;
  w.prepare = [path] { bench::remove_file(path); };
  w.work = [path, &data] {
    const int fd = open_or_fail(path, O_WRONLY | O_CREAT | O_TRUNC);
    unsigned char buffer[kRecordBufferBytes] = {};
    write_all(fd, buffer, kHeaderBytes);
    unsigned char *p = buffer;
    for (std::size_t r = 0; r < bench::kRecords; ++r) {
      // Tested before a record is appended, so no record is split between two writes. The buffer
      // is therefore not empty after the last record, and the write below the loop takes the rest.
      if (p + kRecordBytes > buffer + sizeof buffer) {
        write_all(fd, buffer, static_cast<std::size_t>(p - buffer));
        p = buffer;
      }
      for (std::size_t k = 0; k < 3; ++k) p = append_big_endian(p, data.xyz[3 * r + k]);
      p = append_big_endian(p, data.t[r]);
    }
    write_all(fd, buffer, static_cast<std::size_t>(p - buffer));
    close_or_fail(fd);
  };
  return w;
}

// The same move without a journal: 1 GiB of data after a 128-byte header
// moved towards the end by the header's growth, from the end in pieces of
// 1 MiB, then the new header written.  The file is written anew before
// every run, untimed.
Workload raw_redef_move(const std::string &path) {
  Workload w;
  w.name = "raw-redef-move-1g";
  w.bytes = bench::kMoveBytes;
  w.prepare = [path] {
    const int fd = open_or_fail(path, O_WRONLY | O_CREAT | O_TRUNC);
    const std::vector<unsigned char> header(kHeaderBytes, 1);
    write_all(fd, header.data(), header.size());
    // 16 MiB of values, written over and over until kMoveBytes of data follow the header; for 1
    // GiB that is 64 times.
    const std::vector<double> piece = bench::patterned<double>(std::size_t{1} << 21);
    for (std::size_t done = 0; done < bench::kMoveBytes; done += piece.size() * sizeof(double))
      write_all(fd, reinterpret_cast<const unsigned char *>(piece.data()),
                piece.size() * sizeof(double));
    close_or_fail(fd);
  };
  w.work = [path] {
    const int fd = open_or_fail(path, O_RDWR);
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    constexpr off_t kShift = static_cast<off_t>(bench::kMoveHeaderGrowth + 104);
    std::vector<unsigned char> buffer(kPiece);
    // Working from the end makes the overlap harmless: a piece lands on bytes past its own start,
    // which are either its own, already in the buffer, or belong to pieces moved before. From the
    // front, a piece could overwrite data not yet read.
    for (std::size_t end = bench::kMoveBytes; end > 0;) {
      const std::size_t n = std::min(kPiece, end);
      end -= n;
      const auto from = static_cast<off_t>(kHeaderBytes + end);
      bench::check(pread(fd, buffer.data(), n, from) == static_cast<ssize_t>(n), "pread failed");
      bench::check(pwrite(fd, buffer.data(), n, from + kShift) == static_cast<ssize_t>(n),
                   "pwrite failed");
    }
    // The new header is as long as the old one plus the shift, so it ends exactly where the moved
    // data begin. It is written last, since it covers the place the first data were read from.
    const std::vector<unsigned char> header(kHeaderBytes + static_cast<std::size_t>(kShift), 2);
    bench::check(pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size()),
                 "pwrite failed");
    close_or_fail(fd);
  };
  return w;
}

// Records of 3 floats through the same 8 KiB buffer.
Workload raw_records_xyz(const std::string &path, const RecordData &data) {
  Workload w;
  w.name = "raw-records-xyz";
  w.bytes = bench::kRecords * 3 * sizeof(float);
  w.ops = bench::kRecords;
  w.prepare = [path] { bench::remove_file(path); };
  w.work = [path, &data] {
    const int fd = open_or_fail(path, O_WRONLY | O_CREAT | O_TRUNC);
    unsigned char buffer[kRecordBufferBytes] = {};
    write_all(fd, buffer, kHeaderBytes);
    unsigned char *p = buffer;
    constexpr std::size_t kXyzBytes = 3 * sizeof(float);
    for (std::size_t r = 0; r < bench::kRecords; ++r) {
      // At 12 bytes a record the buffer takes 682 of them, so a full write is 8184 bytes and again
      // ends on a record boundary.
      if (p + kXyzBytes > buffer + sizeof buffer) {
        write_all(fd, buffer, static_cast<std::size_t>(p - buffer));
        p = buffer;
      }
      for (std::size_t k = 0; k < 3; ++k) p = append_big_endian(p, data.xyz[3 * r + k]);
    }
    write_all(fd, buffer, static_cast<std::size_t>(p - buffer));
    close_or_fail(fd);
  };
  return w;
}

// The least a share-mode writer does per record of 3 floats: one pwrite of
// the record, then one of the record count that covers it.
Workload raw_records_share(const std::string &path, const RecordData &data) {
  Workload w;
  w.name = "raw-records-share";
  w.bytes = bench::kRecords * 3 * sizeof(float);
  w.ops = bench::kRecords;
  w.prepare = [path] { bench::remove_file(path); };
  w.work = [path, &data] {
    const int fd = open_or_fail(path, O_WRONLY | O_CREAT | O_TRUNC);
    unsigned char header[kHeaderBytes] = {};
    write_all(fd, header, kHeaderBytes);
    for (std::size_t r = 0; r < bench::kRecords; ++r) {
      unsigned char record[3 * sizeof(float)];
      unsigned char *p = record;
      for (std::size_t k = 0; k < 3; ++k) p = append_big_endian(p, data.xyz[3 * r + k]);
      // Record 2, for example, goes to 128 + 2 * 12 = 152. pwrite takes the offset itself and does
      // not use the file position left by the header.
      const auto at = static_cast<off_t>(kHeaderBytes + r * sizeof record);
      if (pwrite(fd, record, sizeof record, at) != static_cast<ssize_t>(sizeof record))
        bench::fail("pwrite of a record");
      unsigned char count[4];
      // The count takes bytes 4 to 7 of the header and is written after its record, so it never
      // covers a record whose pwrite has not returned. After the first record it is 00 00 00 01.
      append_big_endian(count, static_cast<std::uint32_t>(r + 1));
      if (pwrite(fd, count, sizeof count, 4) != static_cast<ssize_t>(sizeof count))
        bench::fail("pwrite of the count");
    }
    close_or_fail(fd);
  };
  return w;
}

// ---------------------------------------------------------------------------
// One pwrite or pread per value
// ---------------------------------------------------------------------------

void create_points(const std::string &path) {
  const int fd = open_or_fail(path, O_WRONLY | O_CREAT | O_TRUNC);
  // The file gets its full length here, so the timed pwrites replace existing bytes and do not
  // extend it, given indexes below kPoints.
  const std::vector<unsigned char> zeros(kHeaderBytes + bench::kPoints * sizeof(int));
  write_all(fd, zeros.data(), zeros.size());
  close_or_fail(fd);
}

// Index 5 is at 128 + 20 = 148. The files of create_points and create_many_values share this
// layout.
off_t point_offset(std::size_t index) { return static_cast<off_t>(kHeaderBytes + 4 * index); }

Workload raw_point_put(const std::string &name, const std::string &path,
                       const std::vector<std::size_t> &indexes) {
  Workload w;
  w.name = name;
  w.bytes = indexes.size() * sizeof(int);
  w.ops = indexes.size();
  w.setup = [path] { create_points(path); };
  w.work = [path, &indexes] {
    const int fd = open_or_fail(path, O_RDWR);
    for (const std::size_t index : indexes) {
      unsigned char bytes[4];
      // The value depends on the index alone, so the order of the writes, or a repeated index,
      // does not change the result: index 5 gives 38, stored as 00 00 00 26.
      append_big_endian(bytes, static_cast<std::int32_t>(index * 7 + 3));
      bench::check(::pwrite(fd, bytes, 4, point_offset(index)) == 4, "pwrite failed");
    }
    close_or_fail(fd);
  };
  return w;
}

Workload raw_point_get(const std::string &name, const std::string &path,
                       const std::vector<std::size_t> &indexes) {
  Workload w;
  w.name = name;
  w.bytes = indexes.size() * sizeof(int);
  w.ops = indexes.size();
  w.setup = [path] {
    // An existing file is kept, since the pwrite workloads use the same path; a file made here
    // holds zeros. The reads compare no values, so both will do.
    if (!bench::file_exists(path)) create_points(path);
  };
  w.work = [path, &indexes] {
    const int fd = open_or_fail(path, O_RDONLY);
    std::uint64_t sum = 0;
    for (const std::size_t index : indexes) {
      std::uint32_t bits;
      bench::check(::pread(fd, &bits, 4, point_offset(index)) == 4, "pread failed");
      sum += __builtin_bswap32(bits);
    }
    close_or_fail(fd);
    bench::keep(sum);
  };
  return w;
}

// One pread per value through kManyHandles descriptors of one file, in turn
// ---------------------------------------------------------------------------

void create_many_values(const std::string &path) {
  const int fd = open_or_fail(path, O_WRONLY | O_CREAT | O_TRUNC);
  std::vector<unsigned char> bytes(kHeaderBytes + bench::kManyValues * sizeof(int));
  // Position i holds its pattern value converted to a 4-byte integer, at the place where
  // point_offset(i) looks for it.
  for (std::size_t i = 0; i < bench::kManyValues; ++i)
    append_big_endian(&bytes[kHeaderBytes + 4 * i],
                      static_cast<std::int32_t>(bench::pattern_value(i)));
  write_all(fd, bytes.data(), bytes.size());
  close_or_fail(fd);
}

Workload raw_many_handles(const std::string &path, const std::vector<std::size_t> &indexes) {
  struct State {
    bench::ResidentGrowth growth;
    double grown_mib = 0;
  };
  // Static, so that prepare and figures reach it without a capture and it outlives this function.
  // A second workload made here would share it.
  static State state;
  Workload w;
  w.name = "raw-many-handles";
  w.bytes = indexes.size() * sizeof(int);
  w.ops = indexes.size();
  w.setup = [path] { create_many_values(path); };
  w.prepare = [] { state.growth.start(); };
  w.work = [path, &indexes] {
    std::vector<int> fds(bench::kManyHandles);
    // The file is opened anew for each entry, so the descriptors do not share a file description
    // as dup would make them. This runs inside the timed work, as does the closing.
    for (int &fd : fds) fd = open_or_fail(path, O_RDONLY);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < indexes.size(); ++i) {
      std::uint32_t bits;
      // The descriptors take turns. raw_workloads passes kManyHandles * kManyReads indexes, so
      // each descriptor serves kManyReads of the reads.
      bench::check(::pread(fds[i % fds.size()], &bits, 4, point_offset(indexes[i])) == 4,
                   "pread failed");
      sum += __builtin_bswap32(bits);
    }
    // Taken while the descriptors are still open, so memory the process holds for them is part of
    // the figure.
    state.grown_mib = state.growth.mib_now();
    for (const int fd : fds) close_or_fail(fd);
    bench::keep(sum);
  };
  w.figures = [] {
    char text[64];
    std::snprintf(text, sizeof text, " rss_grown_mib=%.1f", state.grown_mib);
    return std::string(text);
  };
  return w;
}

// ---------------------------------------------------------------------------

std::vector<Workload> raw_workloads(const std::string &dir) {
  // Static because the closures keep references to these objects and run after this function has
  // returned.
  static GridData grid;
  static RecordData recs;
  static const std::vector<std::size_t> in_order = bench::sequential_indexes(bench::kPoints);
  static const std::vector<std::size_t> shuffled =
      bench::random_indexes(bench::kPoints, bench::kPoints);
  static const std::vector<std::size_t> spread =
      bench::random_indexes(bench::kManyHandles * bench::kManyReads, bench::kManyValues);
  // raw-write and raw-convert-write can share this file because each removes it in prepare.
  // raw-read has a file of its own, which their removal does not touch.
  const std::string grid_path = dir + "/raw-grid.bin";
  const std::string points_path = dir + "/raw-points.bin";
  return {
      raw_write(grid_path, grid),
      raw_convert_write(grid_path, grid),
      raw_read(dir + "/raw-grid-read.bin", grid),
      raw_records(dir + "/raw-records.bin", recs),
      raw_records_xyz(dir + "/raw-records-xyz.bin", recs),
      raw_records_share(dir + "/raw-records-share.bin", recs),
      raw_redef_move(dir + "/raw-redef-move.bin"),
      raw_point_put("raw-pwrite-seq", points_path, in_order),
      raw_point_get("raw-pread-seq", points_path, in_order),
      raw_point_put("raw-pwrite-rand", points_path, shuffled),
      raw_point_get("raw-pread-rand", points_path, shuffled),
      raw_many_handles(dir + "/raw-many-handles.bin", spread),
  };
}

}  // namespace

int main(int argc, char **argv) { return bench::run_main(argc, argv, raw_workloads); }
