// An unlimited dimension grown by all processes together: each writes its
// own records collectively (the default for variables along an unlimited
// dimension), and every process sees the same length after each write,
// also when only some of them had records to write.  An independent write
// that would grow the dimension is refused and grows nothing.
//
//   par_grow PREFIX     (writes PREFIX.tvl)
#include <string>
#include <vector>

#include "par_check.h"

namespace {

using par_test::processes;
using par_test::rank;

constexpr std::size_t kWidth = 4;

std::vector<float> record_values(std::size_t record) {
  std::vector<float> values(kWidth);
  for (std::size_t c = 0; c < kWidth; ++c) values[c] = static_cast<float>(record * 10 + c);
  return values;
}

double time_value(std::size_t record) { return static_cast<double>(record) * 0.5; }

// Writes one record of both variables, or takes part with nothing when
// `has_record` is false.
void write_record(int id, int series, int time, std::size_t record, bool has_record) {
  const std::vector<float> values = record_values(record);
  const double t = time_value(record);
  const size_t start[2] = {record, 0}, count[2] = {has_record ? 1u : 0u, kWidth};
  PAR_OK(tl_put_vara_float(id, series, start, count, values.data()));
  PAR_OK(tl_put_vara_double(id, time, start, count, &t));
}

std::size_t records(int id) {
  int dim = -1;
  size_t len = 0;
  PAR_OK(tl_inq_unlimdim(id, &dim));
  PAR_OK(tl_inq_dimlen(id, dim, &len));
  return len;
}

void check_contents(int id, int series, int time, std::size_t expected_records) {
  PAR_CHECK(records(id) == expected_records);
  std::vector<float> values(expected_records * kWidth, -1);
  std::vector<double> times(expected_records, -1);
  PAR_OK(tl_get_var_float(id, series, values.data()));
  PAR_OK(tl_get_var_double(id, time, times.data()));
  for (std::size_t r = 0; r < expected_records; ++r) {
    PAR_CHECK(times[r] == time_value(r));
    const std::vector<float> want = record_values(r);
    for (std::size_t c = 0; c < kWidth; ++c) PAR_CHECK(values[r * kWidth + c] == want[c]);
  }
}

}  // namespace

int main(int argc, char **argv) {
  MPI_Init(&argc, &argv);
  if (argc != 2) return MPI_Finalize(), 2;
  const std::string path = std::string(argv[1]) + ".tvl";
  const auto n = static_cast<std::size_t>(processes()), me = static_cast<std::size_t>(rank());

  int id = 0, dims[2] = {0, 0}, series = 0, time = 0;
  PAR_OK(tl_create_par(path.c_str(), TL_ENHANCED | TL_CLOBBER, par_test::world(),
                       par_test::no_info(), &id));
  PAR_OK(tl_def_dim(id, "time", TL_UNLIMITED, &dims[0]));
  PAR_OK(tl_def_dim(id, "x", kWidth, &dims[1]));
  PAR_OK(tl_def_var(id, "time", TL_DOUBLE, 1, dims, &time));
  PAR_OK(tl_def_var(id, "series", TL_FLOAT, 2, dims, &series));
  PAR_OK(tl_enddef(id));

  // Three rounds of one record per process, interleaved.
  for (std::size_t round = 0; round < 3; ++round) {
    write_record(id, series, time, round * n + me, true);
    PAR_CHECK(records(id) == (round + 1) * n);
    PAR_CHECK(par_test::same_everywhere(static_cast<long long>(records(id))));
  }
  // Only the last process has a record; the others take part with none.
  write_record(id, series, time, 3 * n, me == n - 1);
  PAR_CHECK(records(id) == 3 * n + 1);

  // Independent writes inside the dimension are fine; one past its end
  // would grow it and is refused.
  PAR_OK(tl_var_par_access(id, series, TL_INDEPENDENT));
  const std::vector<float> mine = record_values(me);
  const size_t start[2] = {me, 0}, one[2] = {1, kWidth};
  PAR_OK(tl_put_vara_float(id, series, start, one, mine.data()));
  if (me == 0) {
    const size_t past[2] = {3 * n + 1, 0};
    PAR_STATUS(TL_ERR_PAR_INDEPENDENT, tl_put_vara_float(id, series, past, one, mine.data()));
    PAR_CHECK(records(id) == 3 * n + 1);
  }
  PAR_OK(tl_var_par_access(id, series, TL_COLLECTIVE));

  PAR_OK(tl_sync(id));
  check_contents(id, series, time, 3 * n + 1);
  PAR_OK(tl_close(id));

  PAR_OK(tl_open_par(path.c_str(), TL_READONLY, par_test::world(), par_test::no_info(), &id));
  PAR_OK(tl_inq_varid(id, "series", &series));
  PAR_OK(tl_inq_varid(id, "time", &time));
  check_contents(id, series, time, 3 * n + 1);
  PAR_OK(tl_close(id));
  return par_test::finish();
}
