// An HDF5 file driver for tests: the sec2 driver underneath, with the N-th
// read, write, truncate or flush of one file failing (errno EIO or
// ENOSPC), once or from then on, as a full disk does.  The enhanced engine
// takes it through its file access hook (hdf::set_file_access_hook); only
// calls on the file named in the plan are counted, so other files of the
// same process work as usual.
#pragma once

#include <hdf5.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libsrc4/tl4hdf.h"

namespace telvar::testing {

enum DriverCall : unsigned {
  kDriverRead = 1u << 0,
  kDriverWrite = 1u << 1,
  kDriverTruncate = 1u << 2,
  kDriverFlush = 1u << 3,
  kDriverAny = kDriverRead | kDriverWrite | kDriverTruncate | kDriverFlush,
};

struct DriverPlan {
  std::string path;     // the file whose calls are counted
  unsigned calls = 0;   // DriverCall bits counted (and failing)
  long position = 0;    // 1-based index of the counted call that fails; 0: none
  int error = EIO;      // errno of a failing call
  bool sticky = false;  // every counted call after it fails too
};

class FaultDriver {
 public:
  // Installs the driver for every file the engine creates or opens.
  explicit FaultDriver(const DriverPlan &plan) {
    state() = State{plan, 0, 0, "none"};
    hdf::set_file_access_hook(use_driver);
  }
  FaultDriver(const FaultDriver &) = delete;
  FaultDriver &operator=(const FaultDriver &) = delete;
  ~FaultDriver() { hdf::set_file_access_hook(nullptr); }

  // No further faults; files keep the driver, which only passes calls on.
  static void stop() { state().plan.position = 0; }

  long counted() const { return state().counted; }
  long hits() const { return state().hits; }
  const char *first_hit() const { return state().first_hit; }

 private:
  struct State {
    DriverPlan plan;
    long counted;
    long hits;
    const char *first_hit;
  };
  static State &state() {
    static State s{};
    return s;
  }

  struct File {
    H5FD_t pub;  // first: HDF5 sees this part
    H5FD_t *inner;
    bool counted;
  };
  static File *of(H5FD_t *file) { return reinterpret_cast<File *>(file); }
  static const File *of(const H5FD_t *file) { return reinterpret_cast<const File *>(file); }

  static const char *call_name(DriverCall call) {
    switch (call) {
      case kDriverRead:
        return "read";
      case kDriverWrite:
        return "write";
      case kDriverTruncate:
        return "truncate";
      default:
        return "flush";
    }
  }

  // Whether this call fails.
  static bool hit(const File *file, DriverCall call) {
    State &s = state();
    if (!file->counted || !(s.plan.calls & call)) return false;
    ++s.counted;
    const bool at = s.plan.position > 0 && s.counted == s.plan.position;
    const bool after = s.plan.sticky && s.plan.position > 0 && s.counted > s.plan.position;
    if (!at && !after) return false;
    if (s.hits++ == 0) s.first_hit = call_name(call);
    errno = s.plan.error;
    return true;
  }

  static H5FD_t *open(const char *name, unsigned flags, hid_t, haddr_t maxaddr) {
    const hid_t sec2 = H5Pcreate(H5P_FILE_ACCESS);
    if (sec2 < 0) return nullptr;
    H5Pset_fapl_sec2(sec2);
    H5FD_t *inner = H5FDopen(name, flags, sec2, maxaddr);
    H5Pclose(sec2);
    if (inner == nullptr) return nullptr;
    auto *file = static_cast<File *>(std::calloc(1, sizeof(File)));
    if (file == nullptr) {
      H5FDclose(inner);
      return nullptr;
    }
    file->inner = inner;
    file->counted = state().plan.path == name;
    return &file->pub;
  }
  static herr_t close(H5FD_t *file) {
    const herr_t status = H5FDclose(of(file)->inner);
    std::free(of(file));
    return status;
  }
  static int cmp(const H5FD_t *a, const H5FD_t *b) { return H5FDcmp(of(a)->inner, of(b)->inner); }
  static herr_t query(const H5FD_t *file, unsigned long *flags) {
    if (file == nullptr) {  // the driver's own features: those of sec2
      *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE |
               H5FD_FEAT_AGGREGATE_SMALLDATA;
      return 0;
    }
    return H5FDquery(of(file)->inner, flags) < 0 ? -1 : 0;
  }
  static haddr_t get_eoa(const H5FD_t *file, H5FD_mem_t type) {
    return H5FDget_eoa(of(file)->inner, type);
  }
  static herr_t set_eoa(H5FD_t *file, H5FD_mem_t type, haddr_t addr) {
    return H5FDset_eoa(of(file)->inner, type, addr);
  }
  static haddr_t get_eof(const H5FD_t *file, H5FD_mem_t type) {
    return H5FDget_eof(of(file)->inner, type);
  }
  static herr_t get_handle(H5FD_t *file, hid_t fapl, void **handle) {
    return H5FDget_vfd_handle(of(file)->inner, fapl, handle);
  }
  static herr_t read(H5FD_t *file, H5FD_mem_t type, hid_t dxpl, haddr_t addr, size_t size,
                     void *buffer) {
    if (hit(of(file), kDriverRead)) return -1;
    return H5FDread(of(file)->inner, type, dxpl, addr, size, buffer);
  }
  static herr_t write(H5FD_t *file, H5FD_mem_t type, hid_t dxpl, haddr_t addr, size_t size,
                      const void *buffer) {
    if (hit(of(file), kDriverWrite)) return -1;
    return H5FDwrite(of(file)->inner, type, dxpl, addr, size, buffer);
  }
  static herr_t flush(H5FD_t *file, hid_t dxpl, hbool_t closing) {
    if (hit(of(file), kDriverFlush)) return -1;
    return H5FDflush(of(file)->inner, dxpl, closing);
  }
  static herr_t truncate(H5FD_t *file, hid_t dxpl, hbool_t closing) {
    if (hit(of(file), kDriverTruncate)) return -1;
    return H5FDtruncate(of(file)->inner, dxpl, closing);
  }
  static herr_t lock(H5FD_t *file, hbool_t rw) { return H5FDlock(of(file)->inner, rw); }
  static herr_t unlock(H5FD_t *file) { return H5FDunlock(of(file)->inner); }

  static const H5FD_class_t &driver_class() {
    static const H5FD_class_t cls = [] {
      H5FD_class_t c;
      std::memset(&c, 0, sizeof c);
      c.name = "telvar_faults";
      c.maxaddr = (static_cast<haddr_t>(1) << 62);
      c.fc_degree = H5F_CLOSE_WEAK;
      c.open = open;
      c.close = close;
      c.cmp = cmp;
      c.query = query;
      c.get_eoa = get_eoa;
      c.set_eoa = set_eoa;
      c.get_eof = get_eof;
      c.get_handle = get_handle;
      c.read = read;
      c.write = write;
      c.flush = flush;
      c.truncate = truncate;
      c.lock = lock;
      c.unlock = unlock;
      const H5FD_mem_t map[] = H5FD_FLMAP_DICHOTOMY;
      std::memcpy(c.fl_map, map, sizeof map);
      return c;
    }();
    return cls;
  }

  // The driver's id in the running HDF5: registered again after HDF5 was
  // torn down (its ids are then gone, and may be handed out to others).
  static hid_t driver_id() {
    static hid_t id = -1;
    if (id < 0 || H5Iis_valid(id) <= 0 || H5Iget_type(id) != H5I_VFL || id == H5FD_SEC2)
      id = H5FDregister(&driver_class());
    return id;
  }

  static int use_driver(hid_t fapl) {
    const hid_t id = driver_id();
    return id >= 0 && H5Pset_driver(fapl, id, nullptr) >= 0 ? TL_OK : TL_ERR_HDF;
  }
};

}  // namespace telvar::testing
