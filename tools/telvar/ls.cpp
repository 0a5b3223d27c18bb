/*
 * Walks the definitions of a dataset, group by group, and writes one line for each variable it
 * reaches, as text or JSON. list_var first gathers into a Listing what has to be computed or asked
 * of the library; text_line or json_line then formats it together with the Var. The stored size
 * has to be known before the size of the values is worked out, because the latter can fall back on
 * it.
 */
#include "tools/telvar/ls.h"

#include <array>
#include <cstdio>
#include <vector>

#include "telvar.h"
#include "tools/telvar/error.h"
#include "tools/telvar/model.h"
#include "tools/telvar/pieces.h"
#include "tools/telvar/progress.h"
#include "tools/telvar/text.h"
#include "tools/telvar/values.h"

namespace telvar::tool {
namespace {

constexpr TextStyle kExact{0, 0};

struct Listing {
  std::string path;
  std::vector<std::size_t> shape;
  unsigned long long stored = 0;
  bool sized = false;  // values of a fixed size: value_bytes is known
  unsigned long long value_bytes = 0;
  bool no_fill = false;
  std::string fill_text, fill_json;
};

// Bytes of one value of the type in the file, when values have one size.
bool file_value_size(const Dataset &ds, int type, std::size_t *size) {
  // Strings and types that hold pointers have no fixed size. *size is then left alone, so the
  // callers' initial 0 stands.
  if (type == TL_STRING) return false;
  if (const Type *t = ds.type(type)) {
    if (t->type_class == TL_VLEN || holds_pointers(ds, type)) return false;
    *size = t->size;
    return true;
  }
  return tl_inq_type(ds.tlid, type, nullptr, size) == TL_OK;
}

// The bytes of a compound's fields laid end to end (of any other type: its
// size).
std::size_t packed_size(const Dataset &ds, int type, std::size_t size) {
  const Type *t = ds.type(type);
  if (t == nullptr || t->type_class != TL_COMPOUND) return size;
  // Arrays count by the product of their shape, and nested compounds are packed in turn. An int of
  // 4 bytes and a double of 8 give 12 even when the compound occupies 16.
  std::size_t sum = 0;
  for (const Field &f : t->fields) {
    std::size_t n = 1;
    for (const int d : f.shape) n *= static_cast<std::size_t>(d);
    std::size_t field_size = 0;
    file_value_size(ds, f.type, &field_size);
    sum += n * packed_size(ds, f.type, field_size);
  }
  return sum;
}

// The bytes the values take in the file, when they can be known.  A
// compound is known by its layout in memory: a file of another writer may
// lay it out otherwise where its fields leave gaps (packed, say), so such
// a compound is known only where the stored bytes are the values
// themselves (contiguous, without filters).
void value_bytes(const Dataset &ds, const Var &v, Listing *l) {
  std::size_t size = 0;
  l->sized = file_value_size(ds, v.type, &size);
  const std::size_t elements = Box::whole(l->shape).elements();
  l->value_bytes = elements * size;
  // Equal sizes mean no gaps, so elements times size stands. With 12 bytes packed against 16 in
  // memory, the layout in the file is uncertain and the product is given up.
  if (!l->sized || packed_size(ds, v.type, size) == size) return;
  l->sized = !v.storage.chunked && v.storage.filters.empty() && l->stored > 0;
  // When sized is still true here, both byte counts are the same and the ratio is 1.00; otherwise
  // the number is not shown.
  l->value_bytes = l->stored;
}

Listing list_var(const Dataset &ds, const Group &g, const Var &v) {
  Listing l;
  // The root's full name is already "/", so it is dropped to avoid "//t" for a variable t.
  l.path = (g.full_name == "/" ? "" : g.full_name) + "/" + v.name;
  l.shape = var_lengths(g.tlid, v.dimids);
  check(tl_inq_var_storage(g.tlid, v.id, &l.stored, nullptr, nullptr), "storage of " + l.path);
  value_bytes(ds, v, &l);
  int no_fill = 0;
  Values fill(ds, v.type, 1);
  check(tl_inq_var_fill(g.tlid, v.id, &no_fill, fill.data()), "fill value of " + l.path);
  l.no_fill = no_fill != 0;
  // Both forms are made whatever the output, and even when no_fill is set; the formatters then
  // leave them out.
  append_text(l.fill_text, ds, v.type, fill.data(), kExact);
  append_json(l.fill_json, ds, v.type, fill.data(), kExact);
  return l;
}

std::string ratio_text(const Listing &l) {
  // Empty means no ratio: the size is unknown, or nothing is stored and the division would be by
  // zero. 16000 bytes of values in 5000 stored give "3.20".
  if (!l.sized || l.stored == 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f",
                static_cast<double>(l.value_bytes) / static_cast<double>(l.stored));
  return text;
}

std::string filters_text(const Storage &s) {
  // Each filter brings its own leading comma, because the text follows the storage, as in "chunked
  // 10x20, shuffle, deflate 4".
  std::string text;
  for (const Filter &f : s.filters) text += ", " + filter_text(f);
  return text;
}

void text_line(const Dataset &ds, const Var &v, const Listing &l, std::ostream &out) {
  std::string line = word(l.path) + "  " + word(type_name(ds, v.type)) + " (";
  for (std::size_t i = 0; i < v.dimids.size(); ++i) {
    const Dim &d = ds.dim(v.dimids[i]);
    line += (i ? ", " : "") + word(d.name) + "=" + std::to_string(l.shape[i]) +
            (d.unlimited ? " unlimited" : "");
  }
  line += ")  ";
  if (v.storage.chunked) {
    line += "chunked ";
    for (std::size_t i = 0; i < v.storage.chunks.size(); ++i)
      line.append(i ? "x" : "").append(std::to_string(v.storage.chunks[i]));
  } else {
    line += "contiguous";
  }
  line.append(filters_text(v.storage))
      .append("  ")
      .append(byte_text(static_cast<double>(l.stored)))
      .append(" stored");
  if (const std::string ratio = ratio_text(l); !ratio.empty()) line += ", ratio " + ratio;
  line += l.no_fill ? "  no fill" : "  fill " + l.fill_text;
  out << line << '\n';
}

void json_line(const Dataset &ds, const Var &v, const Listing &l, std::ostream &out) {
  std::string line = "{\"path\": ";
  append_json_string(line, l.path);
  line += ", \"type\": ";
  append_json_string(line, type_name(ds, v.type));
  // Three lists built in step, so position i means the same dimension in each; a variable without
  // dimensions gives empty arrays.
  std::string dims, shape, unlimited;
  for (std::size_t i = 0; i < v.dimids.size(); ++i) {
    const Dim &d = ds.dim(v.dimids[i]);
    const std::string comma = i ? ", " : "";
    dims += comma;
    append_json_string(dims, d.name);
    shape += comma + std::to_string(l.shape[i]);
    unlimited += comma + (d.unlimited ? "true" : "false");
  }
  line += ", \"dimensions\": [" + dims + "], \"shape\": [" + shape + "], \"unlimited\": [" +
          unlimited + "], \"storage\": ";
  line += v.storage.chunked ? "\"chunked\", \"chunks\": [" + joined(v.storage.chunks) + "]"
                            : "\"contiguous\", \"chunks\": null";
  line += ", \"filters\": [";
  const std::vector<Filter> &filters = v.storage.filters;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    line += (i ? ", " : "") + std::string("{\"id\": ") + std::to_string(filters[i].id) +
            ", \"name\": \"" + filter_name(filters[i].id) + "\"";
    if (filters[i].id == TL_FILTER_DEFLATE)
      line += ", \"level\": " + std::to_string(v.storage.deflate_level);
    line += ", \"params\": [" + joined(filters[i].params) + "]}";
  }
  // The ratio goes in unquoted, so an empty text has to become null to keep the line valid JSON.
  const std::string ratio = ratio_text(l);
  line += "], \"stored_bytes\": " + std::to_string(l.stored) +
          ", \"value_bytes\": " + (l.sized ? std::to_string(l.value_bytes) : "null") +
          ", \"ratio\": " + (ratio.empty() ? "null" : ratio) +
          ", \"fill\": " + (l.no_fill ? "null" : l.fill_json) + "}";
  out << line << '\n';
}

// A group's variables come before its children, depth first when recursive is set. Without it each
// child gets a single line with its path ending in "/", and nothing below is visited.
void list_group(const Dataset &ds, const Group &g, const LsOptions &options, std::ostream &out) {
  for (const Var &v : g.vars) {
    const Listing l = list_var(ds, g, v);
    if (options.json)
      json_line(ds, v, l, out);
    else
      text_line(ds, v, l, out);
  }
  for (const Group &child : g.children) {
    if (options.recursive) {
      list_group(ds, child, options, out);
      continue;
    }
    const std::string path = child.full_name + "/";
    if (options.json) {
      std::string line = "{\"group\": ";
      append_json_string(line, path);
      out << line << "}\n";
    } else {
      out << word(path) << "  group (-r lists what it holds)\n";
    }
  }
}

}  // namespace

void run_ls(const std::string &path, const LsOptions &options, std::ostream &out) {
  // file has to stay in scope for the whole walk, since list_var still queries the library through
  // ids read from it.
  const OpenDataset file(path);
  const Dataset ds = read_definitions(file.id());
  list_group(ds, ds.root, options, out);
}

}  // namespace telvar::tool
