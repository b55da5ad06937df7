// Workload generator of the benchmark suite (bench/run drives it).
//
// usage: qd_bench_gen WORKLOAD SIZE DIR
//
// Writes the input of one workload at one size into DIR, together with the
// output that a correct run must produce, so that the runner can check every
// timed run byte for byte. Everything is derived from fixed seeds: the same
// arguments give the same files on every machine.
//
//   w1  SIZE bytes of prose; no word is a macro.
//         w1.txt           input of every tool, and the expected output
//         w1.cpp.expected  expected output of the C preprocessor (it drops
//                          blank lines)
//         w1.names         the floor's name table: empty
//   w2  the text of w1 at SIZE bytes, with about a fifth of its words
//       replaced by calls of 1000 macros whose bodies are short text.
//         w2.txt           the text
//         w2.defs.qd       the 1000 definitions for qd
//         w2.defs.h        the same for the C preprocessor and gpp
//         w2.names         the same for the floor: NAME BODY per line
//         w2.expected      the text with every call replaced by its body
//         w2.cpp.expected  the same without blank lines
//   w3  SIZE calls of a three-argument macro using $1, $2, $3 and $#.
//   w4  a counting loop from 0 to SIZE by ifelse and incr.
//   w5  a foreach over SIZE quoted elements by shift recursion.
//   w6  a quoted string of SIZE bytes with deeply nested quotes, passed
//       through a macro and read again.
//   w7  SIZE bytes written round-robin into ten diversions, then undiverted.
//   w8a patsubst with a word pattern over one argument of SIZE bytes.
//   w8b translit over SIZE bytes in calls of 64 KiB each.
//   w8c SIZE eval calls.
//   w9  a macro library turning SIZE records into an index, structures and
//       accessors through three diversions.
//         wN.qd            input of qd
//         wN.expected      expected output
//   w10 a library of components, frozen and reloaded, run on SIZE uses.
//         w10.lib.qd       the library, to be frozen with -F before the runs
//         w10.qd           the uses, read after -R of the frozen library
//         w10.expected     expected output
//         w10.traced       the 70 names to trace, one a line
//         w10.trace-lines  the number of trace lines they give
//         w10.aliases      LIBRARY_NAME BUILTIN per line: the library's
//                          copies of the builtins
//   w11a, w11b, w11c  a walk over a list of SIZE elements with one, two or
//       no fixed arguments before the shifted rest.
//   w11d SIZE appends to a list, which is written out at the end.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// splitmix64: small, fast and the same everywhere.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed) {}
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  uint32_t below(uint32_t n) { return static_cast<uint32_t>((next() >> 32) * n >> 32); }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
};

// Buffered output file; any failure ends the program.
class Sink {
 public:
  Sink() = default;
  Sink(const Sink &) = delete;
  Sink &operator=(const Sink &) = delete;
  ~Sink() { close(); }

  void open(const std::string &path) {
    path_ = path;
    f_ = fopen(path.c_str(), "wb");
    if (!f_) fail("cannot create");
    buf_.reserve(kFlush + 65536);
  }
  void put(std::string_view s) {
    buf_.append(s);
    if (buf_.size() >= kFlush) flush();
  }
  void put(char c) {
    buf_.push_back(c);
    if (buf_.size() >= kFlush) flush();
  }
  void close() {
    if (!f_) return;
    flush();
    if (fclose(f_) != 0) fail("cannot write");
    f_ = nullptr;
  }

 private:
  static constexpr size_t kFlush = 1 << 20;
  void flush() {
    if (!buf_.empty() && fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) fail("cannot write");
    buf_.clear();
  }
  void fail(const char *what) {
    fprintf(stderr, "qd_bench_gen: %s %s\n", what, path_.c_str());
    exit(1);
  }
  FILE *f_ = nullptr;
  std::string path_;
  std::string buf_;
};

// Names that must never appear as words of the prose nor as macro names:
// the builtins, the predefined macros of qd, and the names that the C
// preprocessor of this machine predefines.
const char *const kReserved[] = {
    "__file__", "__line__", "__program__", "builtin", "changecom", "changequote", "debugmode",
    "debugfile", "decr", "define", "defn", "divert", "divnum", "dnl", "dumpdef", "errprint",
    "esyscmd", "eval", "format", "ifdef", "ifelse", "include", "incr", "index", "indir", "len",
    "qdexit", "qdwrap", "maketemp", "mkstemp", "patsubst", "popdef", "pushdef", "regexp", "shift",
    "sinclude", "substr", "syscmd", "sysval", "traceoff", "traceon", "translit", "undefine",
    "undivert", "placeholder", "unix", "linux", "__unix__", "__zoq__", "i386", "defined"};

// Pseudo-words built from syllables: they look like prose to a tokenizer
// (letters only, lengths 1 to 12, a skewed frequency) without depending on
// any word list.
class Words {
 public:
  explicit Words(uint64_t seed) : rng_(seed) {
    for (const char *r : kReserved) taken_.insert(r);
    // Short words first: the frequency of the prose is skewed towards the
    // start of the vocabulary.
    const char *common[] = {"the", "of", "and", "a", "to", "in", "is", "it", "that", "was",
                            "he", "for", "on", "are", "as", "with", "his", "they", "at", "be",
                            "this", "from", "or", "one", "had", "by", "but", "not", "what", "all"};
    for (const char *w : common) add(w);
    while (vocab_.size() < 4000) {
      uint32_t r = rng_.below(20);
      std::string w = syllables(r < 9 ? 1 : r < 17 ? 2 : 3);
      if (w.size() <= 12) add(w);
    }
  }

  // A vocabulary word, with the frequency of the prose.
  const std::string &pick(Rng &rng) const {
    double u = rng.unit();
    size_t i = static_cast<size_t>(u * u * u * u * static_cast<double>(vocab_.size()));
    return vocab_[i < vocab_.size() ? i : vocab_.size() - 1];
  }
  const std::string &uniform(Rng &rng) const { return vocab_[rng.below(static_cast<uint32_t>(vocab_.size()))]; }

  // A new name that is neither reserved nor in the vocabulary.
  std::string fresh_name() {
    for (;;) {
      std::string w = syllables(2 + rng_.below(2));
      if (w.size() < 5 || w.size() > 12 || taken_.count(w)) continue;
      taken_.insert(w);
      return w;
    }
  }

 private:
  void add(const std::string &w) {
    if (taken_.insert(w).second) vocab_.push_back(w);
  }
  std::string syllables(uint32_t n) {
    static const char *const onset[] = {"b",  "c",  "d",  "f",  "g",  "h",  "j",  "k",  "l",
                                        "m",  "n",  "p",  "r",  "s",  "t",  "v",  "w",  "y",
                                        "z",  "ch", "sh", "th", "st", "br", "tr", "pl", "gr",
                                        "",   "",   "qu", "fl", "cr", "sp", "wh"};
    static const char *const vowel[] = {"a", "e", "i", "o", "u", "ai", "ea", "ou", "oo", "ie"};
    static const char *const coda[] = {"", "", "", "", "", "", "n", "r", "s", "t", "l", "m", "nd", "st", "ng", "rk", "x", "ck"};
    std::string w;
    for (uint32_t i = 0; i < n; i++) {
      w += onset[rng_.below(sizeof onset / sizeof *onset)];
      w += vowel[rng_.below(sizeof vowel / sizeof *vowel)];
      w += coda[rng_.below(sizeof coda / sizeof *coda)];
    }
    return w;
  }

  Rng rng_;
  std::vector<std::string> vocab_;
  std::unordered_set<std::string> taken_;
};

struct Macro {
  std::string name, body;
};

// Prose: sentences of words and punctuation, lines wrapped at 72 columns,
// paragraphs separated by one blank line. It holds no quote, comment,
// dollar, parenthesis, slash or backslash character and no word that any of
// the tools would take for a macro or a directive, so the same text means
// the same to every tool. With macros, each word is replaced by a call with
// the probability given; the expected output then holds the body instead.
class Prose {
 public:
  Prose(const Words &words, uint64_t seed, const std::vector<Macro> *macros = nullptr, double call_rate = 0)
      : words_(words), rng_(seed), calls_(seed ^ 0x5bd1e995u), macros_(macros), call_rate_(call_rate) {}

  // Appends one paragraph, ended by a newline (the blank line that separates
  // paragraphs is the caller's), to in and, with calls replaced, to out.
  void paragraph(std::string *in, std::string *out) {
    col_ = 0;
    uint32_t sentences = 2 + rng_.below(6);
    for (uint32_t s = 0; s < sentences; s++) sentence(in, out, s == 0);
    in->push_back('\n');
    if (out) out->push_back('\n');
  }

 private:
  void sentence(std::string *in, std::string *out, bool first) {
    uint32_t n = 4 + rng_.below(17);
    if (!first) sep(in, out, ' ');
    for (uint32_t i = 0; i < n; i++) {
      if (i > 0) {
        if (rng_.chance(0.02))
          glue(in, out, "-");
        else
          sep(in, out, ' ');
      }
      word(in, out, i == 0);
      if (i + 1 < n) {
        double p = rng_.unit();
        if (p < 0.07)
          glue(in, out, ",");
        else if (p < 0.085)
          glue(in, out, ";");
        else if (p < 0.095)
          glue(in, out, ":");
      }
    }
    double p = rng_.unit();
    glue(in, out, p < 0.85 ? "." : p < 0.93 ? "?" : "!");
  }

  void word(std::string *in, std::string *out, bool capital) {
    if (rng_.chance(1.0 / 60)) {
      char num[16];
      int len = snprintf(num, sizeof num, "%u", rng_.below(rng_.chance(0.5) ? 100 : 10000));
      glue(in, out, std::string_view(num, static_cast<size_t>(len)));
      return;
    }
    const std::string &w = words_.pick(rng_);
    if (macros_ && calls_.chance(call_rate_)) {
      const Macro &m = (*macros_)[calls_.below(static_cast<uint32_t>(macros_->size()))];
      in->append(m.name);
      if (out) out->append(m.body);
      col_ += m.name.size();
      return;
    }
    size_t at = in->size();
    in->append(w);
    if (capital) (*in)[at] = static_cast<char>((*in)[at] - 'a' + 'A');
    if (out) out->append(in->data() + at, w.size());
    col_ += w.size();
  }

  // A blank between words, or a newline when the line is full.
  void sep(std::string *in, std::string *out, char c) {
    // The coin is always tossed, so that the text of w2 stays that of w1
    // although its lines have other lengths.
    bool coin = rng_.chance(0.5);
    if (col_ >= 64 && coin) c = '\n';
    if (col_ >= 72) c = '\n';
    in->push_back(c);
    if (out) out->push_back(c);
    col_ = c == '\n' ? 0 : col_ + 1;
  }
  void glue(std::string *in, std::string *out, std::string_view s) {
    in->append(s);
    if (out) out->append(s);
    col_ += s.size();
  }

  const Words &words_;
  Rng rng_, calls_;
  const std::vector<Macro> *macros_;
  double call_rate_;
  size_t col_ = 0;
};

constexpr uint64_t kVocabSeed = 20240601;
constexpr uint64_t kTextSeed = 77;

std::string path(const std::string &dir, const char *name) { return dir + "/" + name; }

// A paragraph-aligned chunk of prose of at least n bytes, from its own seed.
std::string prose_chunk(const Words &words, uint64_t seed, size_t n) {
  Prose prose(words, seed);
  std::string s;
  while (s.size() < n) {
    if (!s.empty()) s.push_back('\n');
    prose.paragraph(&s, nullptr);
  }
  return s;
}

void gen_w1(const std::string &dir, uint64_t size) {
  Words words(kVocabSeed);
  Prose prose(words, kTextSeed);
  Sink txt, cpp, names;
  txt.open(path(dir, "w1.txt"));
  cpp.open(path(dir, "w1.cpp.expected"));
  names.open(path(dir, "w1.names"));
  std::string para;
  for (uint64_t n = 0; n < size;) {
    para.clear();
    prose.paragraph(&para, nullptr);
    if (n > 0) txt.put('\n');
    txt.put(para);
    cpp.put(para);
    n += para.size() + 1;
  }
}

void gen_w2(const std::string &dir, uint64_t size) {
  Words words(kVocabSeed);
  std::vector<Macro> macros;
  Rng rng(4242);
  for (int i = 0; i < 1000; i++) {
    Macro m;
    m.name = words.fresh_name();
    uint32_t n = 1 + rng.below(3);
    for (uint32_t k = 0; k < n; k++) {
      if (k > 0) m.body += ' ';
      m.body += words.uniform(rng);
    }
    macros.push_back(m);
  }
  {
    Sink qd, h, names;
    qd.open(path(dir, "w2.defs.qd"));
    h.open(path(dir, "w2.defs.h"));
    names.open(path(dir, "w2.names"));
    for (const Macro &m : macros) {
      qd.put("define(`" + m.name + "', `" + m.body + "')dnl\n");
      h.put("#define " + m.name + " " + m.body + "\n");
      names.put(m.name + " " + m.body + "\n");
    }
  }
  // The same paragraphs as w1 (same seed), with a fifth of the words calls.
  Prose prose(words, kTextSeed, &macros, 0.2);
  Sink txt, exp, cpp;
  txt.open(path(dir, "w2.txt"));
  exp.open(path(dir, "w2.expected"));
  cpp.open(path(dir, "w2.cpp.expected"));
  std::string in, out;
  for (uint64_t n = 0; n < size;) {
    in.clear();
    out.clear();
    prose.paragraph(&in, &out);
    if (n > 0) txt.put('\n'), exp.put('\n');
    txt.put(in);
    exp.put(out);
    cpp.put(out);
    n += in.size() + 1;
  }
}

void gen_w3(const std::string &dir, uint64_t calls) {
  Words words(kVocabSeed);
  Rng rng(3);
  Sink qd, exp;
  qd.open(path(dir, "w3.qd"));
  exp.open(path(dir, "w3.expected"));
  qd.put("define(`tri_arg', `<$3 $2 $1:$#>')dnl\n");
  std::string arg[3];
  for (uint64_t i = 0; i < calls; i++) {
    for (std::string &a : arg) {
      uint32_t k = rng.below(10);
      if (k == 0) {
        a = std::to_string(rng.below(100000));
      } else if (k == 1) {
        // A quoted argument holding a comma: the call still has three.
        a = words.pick(rng) + ", " + words.pick(rng);
      } else {
        a = words.pick(rng);
      }
    }
    qd.put("tri_arg(");
    for (int k = 0; k < 3; k++) {
      if (k > 0) qd.put(", ");
      bool quoted = arg[k].find(',') != std::string::npos;
      if (quoted) qd.put('`');
      qd.put(arg[k]);
      if (quoted) qd.put('\'');
    }
    qd.put(')');
    exp.put("<" + arg[2] + " " + arg[1] + " " + arg[0] + ":3>");
    char sep = i % 4 == 3 || i + 1 == calls ? '\n' : ' ';
    qd.put(sep);
    exp.put(sep);
  }
}

void gen_w4(const std::string &dir, uint64_t n) {
  Sink qd, exp;
  qd.open(path(dir, "w4.qd"));
  exp.open(path(dir, "w4.expected"));
  // Each step's expansion ends in the next call, so the loop runs at a
  // constant depth of nesting.
  qd.put("define(`count_to', `ifelse(`$1', `$2', `', `$1\ncount_to(incr($1), $2)')')dnl\n");
  qd.put("count_to(0, " + std::to_string(n) + ")\n");
  char num[24];
  for (uint64_t i = 0; i < n; i++) {
    int len = snprintf(num, sizeof num, "%" PRIu64 "\n", i);
    exp.put(std::string_view(num, static_cast<size_t>(len)));
  }
  exp.put('\n');
}

void gen_w5(const std::string &dir, uint64_t n) {
  Words words(kVocabSeed);
  Rng rng(5);
  Sink qd, exp;
  qd.open(path(dir, "w5.qd"));
  exp.open(path(dir, "w5.expected"));
  qd.put("define(`show_one', `<$1>\n')dnl\n");
  qd.put("define(`for_each', `ifelse(`$#', `1', `show_one(`$1')', `show_one(`$1')for_each(shift($@))')')dnl\n");
  qd.put("for_each(");
  for (uint64_t i = 0; i < n; i++) {
    // Elements hold blanks and a comma: only their quotes keep them whole.
    std::string e = words.pick(rng) + " " + std::to_string(i) + ", " + words.pick(rng);
    if (i > 0) qd.put(",\n  ");
    qd.put("`" + e + "'");
    exp.put("<" + e + ">\n");
  }
  qd.put(")dnl\n");
}

void gen_w6(const std::string &dir, uint64_t size) {
  Words words(kVocabSeed);
  Rng rng(6);
  Prose prose(words, 66);
  Sink qd, exp;
  qd.open(path(dir, "w6.qd"));
  exp.open(path(dir, "w6.expected"));
  qd.put("define(`pass_on', `$1')dnl\npass_on(``");
  // The string: prose with quotes nested up to 64 deep, and once, in the
  // middle, 4096 levels deep. Characters that mean something outside quotes
  // (commas, parentheses, comment starts, argument references) mean nothing
  // inside them and are copied.
  std::string s, para;
  uint64_t depth = 0, flushed = 0;
  bool deep_done = false;
  while (flushed + s.size() < size) {
    para.clear();
    prose.paragraph(&para, nullptr);
    for (char c : para) {
      if (c == ' ' && rng.chance(0.2)) {
        if (depth > 0 && rng.chance(0.5)) {
          s += "' ";
          depth--;
        } else if (depth < 64) {
          s += " `";
          depth++;
        } else {
          s += ' ';
        }
        continue;
      }
      s += c;
    }
    uint32_t k = rng.below(20);
    if (k == 0) s += "(a, b) ";
    if (k == 1) s += "# not a comment, ";
    if (k == 2) s += "$1 and $# stay ";
    if (!deep_done && flushed + s.size() >= size / 2) {
      s += std::string(4096, '`') + "deep" + std::string(4096, '\'');
      deep_done = true;
    }
    s += '\n';
    if (s.size() > (1 << 20)) {
      qd.put(s);
      exp.put(s);
      flushed += s.size();
      s.clear();
    }
  }
  s += std::string(depth, '\'');
  qd.put(s);
  exp.put(s);
  qd.put("'')\n");
  exp.put('\n');
}

constexpr size_t kDivChunk = 4096;
constexpr int kDiversions = 10;

void gen_w7(const std::string &dir, uint64_t size) {
  Words words(kVocabSeed);
  uint64_t chunks = (size + kDivChunk - 1) / kDivChunk;
  {
    Sink qd;
    qd.open(path(dir, "w7.qd"));
    for (uint64_t i = 0; i < chunks; i++) {
      std::string c = prose_chunk(words, 700000 + i, kDivChunk).substr(0, kDivChunk);
      qd.put("divert(" + std::to_string(i % kDiversions + 1) + ")`");
      qd.put(c);
      qd.put("'dnl\n");
    }
    qd.put("divert(0)dnl\nundivert\n");
  }
  Sink exp;
  exp.open(path(dir, "w7.expected"));
  for (int d = 0; d < kDiversions; d++)
    for (uint64_t i = static_cast<uint64_t>(d); i < chunks; i += kDiversions)
      exp.put(prose_chunk(words, 700000 + i, kDivChunk).substr(0, kDivChunk));
  exp.put('\n');
}

bool is_word_byte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

void gen_w8a(const std::string &dir, uint64_t size) {
  Words words(kVocabSeed);
  std::string s = prose_chunk(words, 81, size);
  Sink qd, exp;
  qd.open(path(dir, "w8a.qd"));
  exp.open(path(dir, "w8a.expected"));
  qd.put("patsubst(`");
  qd.put(s);
  qd.put("', `\\w+', `<\\&>')\n");
  std::string out;
  out.reserve(s.size() * 2);
  for (size_t i = 0; i < s.size();) {
    if (is_word_byte(static_cast<unsigned char>(s[i]))) {
      size_t j = i;
      while (j < s.size() && is_word_byte(static_cast<unsigned char>(s[j]))) j++;
      out += '<';
      out.append(s, i, j - i);
      out += '>';
      i = j;
    } else {
      out += s[i++];
    }
  }
  exp.put(out);
  exp.put('\n');
}

constexpr size_t kTranslitChunk = 65536;

void gen_w8b(const std::string &dir, uint64_t size) {
  Words words(kVocabSeed);
  Sink qd, exp;
  qd.open(path(dir, "w8b.qd"));
  exp.open(path(dir, "w8b.expected"));
  uint64_t calls = (size + kTranslitChunk - 1) / kTranslitChunk;
  for (uint64_t i = 0; i < calls; i++) {
    std::string c = prose_chunk(words, 800000 + i, kTranslitChunk).substr(0, kTranslitChunk);
    qd.put("translit(`");
    qd.put(c);
    qd.put("', `a-z', `A-Z')\n");
    for (char &ch : c)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    exp.put(c);
    exp.put('\n');
  }
}

// Random integer expressions, fully parenthesised below the top level, and
// their values computed with the 32-bit wrap-around of the evaluator.
class Expr {
 public:
  explicit Expr(uint64_t seed) : rng_(seed) {}

  void make(std::string *text, int32_t *value) { *value = node(text, 0, true); }

 private:
  static int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

  int32_t leaf(std::string *t) {
    int32_t v = static_cast<int32_t>(rng_.below(rng_.chance(0.3) ? 10 : 1000));
    if (rng_.chance(0.08)) {
      char hex[16];
      snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(v));
      *t += hex;
    } else {
      *t += std::to_string(v);
    }
    return v;
  }

  int32_t node(std::string *t, int depth, bool top) {
    if (depth >= 3 || (depth > 0 && rng_.chance(0.35))) return leaf(t);
    static const char *const ops[] = {"+", "-", "*", "/", "%", "<<", ">>", "&", "|", "^",
                                      "==", "!=", "<", "<=", ">", ">=", "&&", "||"};
    const char *op = ops[rng_.below(sizeof ops / sizeof *ops)];
    bool neg = rng_.chance(0.1);
    if (!top || neg) *t += neg ? "-(" : "(";
    std::string lt, rt;
    int32_t a = node(&lt, depth + 1, false);
    int32_t b;
    if (strcmp(op, "<<") == 0 || strcmp(op, ">>") == 0) {
      b = static_cast<int32_t>(rng_.below(31));
      rt = std::to_string(b);
    } else {
      b = node(&rt, depth + 1, false);
    }
    if ((strcmp(op, "/") == 0 || strcmp(op, "%") == 0) && b == 0) op = "+";
    const char *sp = rng_.chance(0.5) ? " " : "";
    *t += lt;
    *t += sp;
    *t += op;
    // "--" would be one (invalid) operator.
    *t += rt[0] == '-' ? " " : sp;
    *t += rt;
    if (!top || neg) *t += ")";
    int32_t v = apply(op, a, b);
    return neg ? wrap(-static_cast<int64_t>(v)) : v;
  }

  static int32_t apply(const char *op, int32_t a, int32_t b) {
    std::string_view o = op;
    uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    if (o == "+") return static_cast<int32_t>(ua + ub);
    if (o == "-") return static_cast<int32_t>(ua - ub);
    if (o == "*") return static_cast<int32_t>(ua * ub);
    if (o == "/") return b == -1 ? static_cast<int32_t>(0u - ua) : a / b;
    if (o == "%") return b == -1 ? 0 : a % b;
    if (o == "<<") return static_cast<int32_t>(ua << (ub & 31));
    if (o == ">>") return a >> (ub & 31);
    if (o == "&") return a & b;
    if (o == "|") return a | b;
    if (o == "^") return a ^ b;
    if (o == "==") return a == b;
    if (o == "!=") return a != b;
    if (o == "<") return a < b;
    if (o == "<=") return a <= b;
    if (o == ">") return a > b;
    if (o == ">=") return a >= b;
    if (o == "&&") return a && b;
    return a || b;
  }

  Rng rng_;
};

void gen_w8c(const std::string &dir, uint64_t calls) {
  Expr expr(8);
  Rng rng(88);
  Sink qd, exp;
  qd.open(path(dir, "w8c.qd"));
  exp.open(path(dir, "w8c.expected"));
  std::string text;
  for (uint64_t i = 0; i < calls; i++) {
    text.clear();
    int32_t v;
    expr.make(&text, &v);
    std::string result;
    if (rng.chance(0.125)) {
      // Radix 16, at least four digits.
      qd.put("eval(`" + text + "', 16, 4)");
      char digits[16];
      uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
      snprintf(digits, sizeof digits, "%04x", mag);
      result = (v < 0 ? "-" : "") + std::string(digits);
    } else {
      qd.put("eval(`" + text + "')");
      result = std::to_string(v);
    }
    exp.put(result);
    char sep = i % 8 == 7 || i + 1 == calls ? '\n' : ' ';
    qd.put(sep);
    exp.put(sep);
  }
}

// The macro library of w9: helpers for lists, names and fields, the layouts
// of a record, and the record kinds. It is read in diversion -1, so that
// nothing of it reaches the output; gen_w9 appends the records and groups.
const char kLibrary[] = R"(divert(-1)
# A library of record definitions. Each record becomes a line of the
# index (diversion 1), a structure (diversion 2) and its accessors
# (diversion 3); the three sections are put together at the end.

# lib_each(MACRO, ITEM...): MACRO called on each quoted item, in order.
define(`lib_each',
  `ifelse(`$#', `1', `',
          `$#', `2', `$1(`$2')',
          `$1(`$2')$0(`$1', shift(shift($@)))')')

# Names: upper case, first letter capital, consonant key, words.
define(`lib_upper', `translit(`$1', `a-z', `A-Z')')
define(`lib_title', `lib_upper(substr(`$1', 0, 1))`'substr(`$1', 1)')
define(`lib_key', `patsubst(lib_upper(`$1'), `[AEIOU_]+', `')')
define(`lib_words', `patsubst(`$1', `_', ` ')')

# Counters of records and groups.
define(`lib_n', 0)
define(`lib_g', 0)

# Fields are NAME:TYPE.
define(`lib_fname', `substr(`$1', 0, index(`$1', `:'))')
define(`lib_ftype', `substr(`$1', incr(index(`$1', `:')))')
define(`lib_ctype',
  `ifelse(`$1', `int', `int32_t',
          `$1', `long', `int64_t',
          `$1', `text', `const char *',
          `$1', `flag', `bool',
          `$1', `real', `double',
          `$1', `list', `struct seq',
          `void *')')
define(`lib_prefix',
  `ifelse(`$1', `table', `tbl',
          `$1', `view', `view',
          `$1', `queue', `q',
          `$1', `event', `ev',
          `rec')')

# The two layouts of a member line; lib_field is one of them.
define(`lib_field_full',
  `define(`lib_fi', incr(lib_fi))dnl
    lib_ctype(lib_ftype(`$1')) lib_fname(`$1');  /* lib_fi: lib_ftype(`$1') */
')
define(`lib_field_brief', `    lib_ctype(lib_ftype(`$1')) lib_fname(`$1');
')
define(`lib_field', defn(`lib_field_full'))

# The accessors of a field of the current record; tables have setters.
define(`lib_access',
  `lib_ctype(lib_ftype(`$1')) lib_cur`'_`'lib_fname(`$1')(const struct lib_prefix(lib_kind)_`'lib_cur *p) { return p->lib_fname(`$1'); }
ifelse(lib_kind, `table', `void lib_cur`'_set_`'lib_fname(`$1')(struct lib_prefix(lib_kind)_`'lib_cur *p, lib_ctype(lib_ftype(`$1')) v) { p->lib_fname(`$1') = v; }
')')

# lib_index(NAME, KIND, COUNT): the line of a record in the index.
define(`lib_index',
  `define(`lib_n', incr(lib_n))dnl
lib_n. lib_title(`$1') - $2, $3 fields, key lib_key(`$1')
')

# lib_entry(NAME, KIND, DOC, FIELD...): one record in the three sections.
define(`lib_entry',
  `pushdef(`lib_cur', `$1')pushdef(`lib_kind', `$2')pushdef(`lib_fi', 0)dnl
divert(1)lib_index(`$1', `$2', eval($# - 3))dnl
divert(2)struct lib_prefix(`$2')_`'$1 {
  /* $3 */
lib_each(`lib_field', shift(shift(shift($@))))};
divert(3)lib_each(`lib_access', shift(shift(shift($@))))dnl
divert(-1)popdef(`lib_cur', `lib_kind', `lib_fi')')

# The kinds of record: lib_KIND(NAME, DOC, FIELD...).
define(`lib_table', `lib_entry(`$1', `table', shift($@))')
define(`lib_view', `lib_entry(`$1', `view', shift($@))')
define(`lib_queue', `lib_entry(`$1', `queue', shift($@))')
define(`lib_event', `lib_entry(`$1', `event', shift($@))')
define(`lib_record', `lib_entry(`$1', `record', shift($@))')

# lib_group(TITLE, LAYOUT, RECORD...): the records of a group, their
# members in LAYOUT (full or brief).
define(`lib_group',
  `define(`lib_g', incr(lib_g))pushdef(`lib_field', defn(`lib_field_$2'))dnl
divert(1)
lib_upper(`$1')
divert(2)/* lib_words(`$1') */
divert(-1)lib_each(`indir', shift(shift($@)))popdef(`lib_field')')

# The records: fld_NAME holds the fields, ent_NAME makes the record.
)";

struct LibField {
  std::string name, type;
};

struct LibRecord {
  std::string name, kind, doc_in, doc_out;  // doc as written, and as it comes out
  int parent = -1;                          // the record whose fields come first
  std::vector<LibField> own;                // fields after the parent's
  std::vector<LibField> fields;             // all fields, the parent's first
};

// Kinds and field types of the records; the kinds repeated as often as they
// should come up (a third tables, a little more than a fifth plain records).
const char *const kLibKinds[] = {"table", "table", "table",  "view",  "view",
                                 "queue", "event", "record", "record"};
const char *const kLibTypes[] = {"int", "long", "text", "flag", "real", "list", "blob"};

std::string lib_upper(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string lib_ctype(const std::string &t) {
  if (t == "int") return "int32_t";
  if (t == "long") return "int64_t";
  if (t == "text") return "const char *";
  if (t == "flag") return "bool";
  if (t == "real") return "double";
  if (t == "list") return "struct seq";
  return "void *";
}

std::string lib_prefix(const std::string &k) {
  if (k == "table") return "tbl";
  if (k == "view") return "view";
  if (k == "queue") return "q";
  if (k == "event") return "ev";
  return "rec";
}

// A name whose pieces, read again after the library cut them up, are no
// builtin or macro: its tail after the first letter (lib_title) must not be
// one either.
bool lib_safe_name(const std::string &name) {
  std::string tail = name.substr(1);
  for (const char *r : kReserved)
    if (tail == r) return false;
  for (const char *p : {"lib_", "fld_", "ent_", "grp_"})
    if (tail.compare(0, 4, p) == 0) return false;
  return true;
}

// A paragraph of prose as a record's documentation, some of its words
// quoted once or twice. One level of quotes is removed when the
// documentation is read at the end: a word quoted once comes out bare, one
// quoted twice comes out quoted once.
void lib_doc(const Words &words, uint64_t seed, Rng &rng, std::string *in, std::string *out) {
  Prose prose(words, seed);
  std::string p;
  prose.paragraph(&p, nullptr);
  p.pop_back();
  in->clear();
  out->clear();
  for (size_t i = 0; i < p.size();) {
    size_t j = i;
    while (j < p.size() && p[j] != ' ' && p[j] != '\n') j++;
    std::string_view w(p.data() + i, j - i);
    uint32_t q = rng.below(40);
    if (q < 2) {
      *in += "`";
      *in += w;
      *in += "'";
      *out += w;
    } else if (q < 3) {
      *in += "``";
      *in += w;
      *in += "''";
      *out += "`";
      *out += w;
      *out += "'";
    } else {
      *in += w;
      *out += w;
    }
    if (j < p.size()) {
      *in += p[j];
      *out += p[j];
      j++;
    }
    i = j;
  }
}

// w9: the library, n records and the groups that call them. The expected
// output is built from the records as the library lays them out: the index
// lines (diversion 1), the structures (2) and the accessors (3), each in
// the order in which the groups call the records.
void gen_w9(const std::string &dir, uint64_t n) {
  Words words(kVocabSeed);
  Rng rng(9);
  std::vector<LibRecord> recs(n);
  for (uint64_t i = 0; i < n; i++) {
    LibRecord &r = recs[i];
    do {
      r.name = words.fresh_name();
      if (rng.chance(0.25)) r.name += "_" + words.uniform(rng);
    } while (!lib_safe_name(r.name));
    r.kind = kLibKinds[rng.below(sizeof kLibKinds / sizeof *kLibKinds)];
    lib_doc(words, 900000 + i, rng, &r.doc_in, &r.doc_out);
    uint32_t own = 5 + rng.below(46);
    // Some records extend an earlier one: its fields, then a few more.
    if (i > 0 && rng.chance(0.15)) {
      uint32_t p = rng.below(static_cast<uint32_t>(i));
      if (recs[p].fields.size() <= 45) {
        r.parent = static_cast<int>(p);
        r.fields = recs[p].fields;
        own = 1 + rng.below(5);
      }
    }
    std::unordered_set<std::string> seen;
    for (const LibField &f : r.fields) seen.insert(f.name);
    while (r.own.size() < own) {
      LibField f{words.uniform(rng), kLibTypes[rng.below(sizeof kLibTypes / sizeof *kLibTypes)]};
      if (!seen.insert(f.name).second) continue;
      r.own.push_back(f);
      r.fields.push_back(f);
    }
  }
  // Groups of 5 to 50 records taken in a shuffled order.
  std::vector<uint64_t> order(n);
  for (uint64_t i = 0; i < n; i++) order[i] = i;
  for (uint64_t i = n; i > 1; i--)
    std::swap(order[i - 1], order[rng.below(static_cast<uint32_t>(i))]);

  Sink qd;
  qd.open(path(dir, "w9.qd"));
  qd.put(kLibrary);
  for (const LibRecord &r : recs) {
    qd.put("define(`fld_" + r.name + "', `");
    if (r.parent >= 0) qd.put("fld_" + recs[static_cast<size_t>(r.parent)].name);
    for (size_t k = 0; k < r.own.size(); k++) {
      if (k > 0 || r.parent >= 0) qd.put(", ");
      qd.put("`" + r.own[k].name + ":" + r.own[k].type + "'");
    }
    qd.put("')\n");
    qd.put("define(`ent_" + r.name + "', `lib_" + r.kind + "(`" + r.name + "', `" + r.doc_in +
           "', fld_" + r.name + ")')\n");
  }
  qd.put("\n# The groups.\n");

  std::string div1, div2, div3, line;
  uint64_t groups = 0, number = 0;
  for (uint64_t at = 0; at < n; groups++) {
    uint64_t k = std::min<uint64_t>(5 + rng.below(46), n - at);
    std::string title = words.fresh_name();
    if (rng.chance(0.4)) title += "_" + words.uniform(rng);
    bool full = rng.chance(0.7);
    std::string list = "grp_" + std::to_string(groups + 1);
    qd.put("define(`" + list + "', `");
    for (uint64_t m = 0; m < k; m++)
      qd.put((m > 0 ? ", `ent_" : "`ent_") + recs[order[at + m]].name + "'");
    qd.put("')\n");
    qd.put("lib_group(`" + title + "', `" + (full ? "full" : "brief") + "', " + list + ")\n");

    div1 += "\n" + lib_upper(title) + "\n";
    std::string words_of_title = title;
    for (char &c : words_of_title)
      if (c == '_') c = ' ';
    div2 += "/* " + words_of_title + " */\n";
    for (uint64_t m = 0; m < k; m++) {
      const LibRecord &r = recs[order[at + m]];
      std::string key;
      for (char c : lib_upper(r.name))
        if (!strchr("AEIOU_", c)) key += c;
      std::string title_case = lib_upper(r.name.substr(0, 1)) + r.name.substr(1);
      div1 += std::to_string(++number) + ". " + title_case + " - " + r.kind + ", " +
              std::to_string(r.fields.size()) + " fields, key " + key + "\n";
      std::string type = lib_prefix(r.kind) + "_" + r.name;
      div2 += "struct " + type + " {\n  /* " + r.doc_out + " */\n";
      int fi = 0;
      for (const LibField &f : r.fields) {
        std::string ct = lib_ctype(f.type);
        div2 += "    " + ct + " " + f.name + ";";
        if (full) div2 += "  /* " + std::to_string(++fi) + ": " + f.type + " */";
        div2 += "\n";
        div3 += ct + " " + r.name + "_" + f.name + "(const struct " + type + " *p) { return p->" +
                f.name + "; }\n";
        if (r.kind == "table")
          div3 += "void " + r.name + "_set_" + f.name + "(struct " + type + " *p, " + ct +
                  " v) { p->" + f.name + " = v; }\n";
      }
      div2 += "};\n";
    }
    at += k;
  }
  qd.put(
      "\ndivert(0)dnl\n/* lib_n records in lib_g groups */\nundivert(1)\n/* records "
      "*/\nundivert(2)dnl\n"
      "/* accessors */\nundivert(3)dnl\n/* end */\n");

  Sink exp;
  exp.open(path(dir, "w9.expected"));
  exp.put("/* " + std::to_string(n) + " records in " + std::to_string(groups) + " groups */\n");
  exp.put(div1);
  exp.put("\n/* records */\n");
  exp.put(div2);
  exp.put("/* accessors */\n");
  exp.put(div3);
  exp.put("/* end */\n");
}


// The library of w10, frozen once by the program under test (-F) and
// reloaded by every timed run (-R). Square brackets are its quotes, and it
// calls the builtins under names of its own (copies made with defn). The
// component macros (cmp_NAME) are appended by gen_w10.
const char kW10Library[] = R"lib(changequote([,])divert(-1)
# A library of component descriptions. Each lib_use line of the input
# turns on, turns off or configures one component: a settings line
# (diversion 1), the help of the component the first time it is seen (2),
# notes (3) and a script fragment (4). lib_finish writes the summary and
# the four sections.

# The builtins under the library's names.
define([lib_define], defn([define]))
define([lib_pushdef], defn([pushdef]))
define([lib_popdef], defn([popdef]))
define([lib_defn], defn([defn]))
define([lib_if], defn([ifelse]))
define([lib_ifdef], defn([ifdef]))
define([lib_shift], defn([shift]))
define([lib_eval], defn([eval]))
define([lib_incr], defn([incr]))
define([lib_decr], defn([decr]))
define([lib_len], defn([len]))
define([lib_index], defn([index]))
define([lib_substr], defn([substr]))
define([lib_translit], defn([translit]))
define([lib_regexp], defn([regexp]))
define([lib_divert], defn([divert]))
define([lib_undivert], defn([undivert]))
define([lib_changequote], defn([changequote]))

# Counters.
define([lib_nuse], 0)
define([lib_ndist], 0)
define([lib_non], 0)
define([lib_noff], 0)
define([lib_nopt], 0)
define([lib_depth], 0)
define([lib_fsum], 0)
define([lib_count], [lib_define([$1], lib_eval($1 + 1))])

# lib_append(LIST, ITEM): ITEM, quoted, at the end of the comma-separated
# list that the macro LIST holds; the first item defines it.
define([lib_append],
  [lib_ifdef([$1], [lib_define([$1], lib_defn([$1])[,[$2]])], [lib_define([$1], [[$2]])])])

# Walking lists: lib_map(MACRO, ITEM...), lib_join(SEP, ITEM...),
# lib_mapsep(MACRO, SEP, ITEM...), lib_walk(ITEM...) and
# lib_foreach(VAR, BODY, ITEM...), VAR a pushdef stack.
define([lib_map],
  [lib_if([$#], [1], [], [$#], [2], [$1([$2])], [$1([$2])$0([$1], lib_shift(lib_shift($@)))])])
define([lib_join],
  [lib_if([$#], [1], [], [$#], [2], [[$2]], [[$2][$1]$0([$1], lib_shift(lib_shift($@)))])])
define([lib_mapsep],
  [lib_if([$#], [2], [], [$#], [3], [$1([$3])],
          [$1([$3])[$2]$0([$1], [$2], lib_shift(lib_shift(lib_shift($@))))])])
define([lib_walk], [lib_if([$#], [1], [lib_item([$1])], [lib_item([$1])$0(lib_shift($@))])])
define([lib_foreach], [lib_pushdef([$1])_lib_foreach($@)lib_popdef([$1])])
define([_lib_foreach],
  [lib_if([$#], [3], [lib_pushdef([$1], [$3])$2[]lib_popdef([$1])],
          [lib_pushdef([$1], [$3])$2[]lib_popdef([$1])$0([$1], [$2], lib_shift(lib_shift(lib_shift($@))))])])

# Names and versions.
define([lib_upcase], [lib_if([$1], [], [], [lib_translit([$1], [a-z], [A-Z])])])
define([lib_vnum],
  [lib_regexp([$1], [^\([0-9]+\)\.\([0-9]+\)\.\([0-9]+\)$], [lib_eval(\1 * 10000 + \2 * 100 + \3)])])

# lib_help(NAME, TEXT): the help of a component, with brackets in it.
define([lib_help], [lib_changequote([<<], [>>])<<  --with-$1[=ARG]>>
<<$2>>
lib_changequote([,])])

# lib_use(NAME, SETTING): SETTING is yes, no or a list of KEY=VALUE.
define([lib_use], [lib_ifdef([cmp_$1], [lib_if([$2], [], [cmp_$1([yes])], [cmp_$1([$2])])], [lib_unknown([$1])])])
define([lib_unknown], [lib_ifdef([unk_$1], [], [lib_define([unk_$1])lib_append([lst_unknown], [$1])])dnl
lib_divert(3)[unknown component ]$1
lib_divert(-1)])

# lib_component(NAME, CATEGORY, SETTING, VERSION, HELP, [DEP...], [FEATURE...])
define([lib_component],
[lib_pushdef([lib_cur], [$1])lib_count([lib_nuse])lib_pushdef([lib_depth], lib_incr(lib_depth))dnl
lib_ifdef([seen_$1], [lib_count([again_$1])],
[lib_define([seen_$1], [1])lib_define([again_$1], [0])lib_count([lib_ndist])dnl
lib_append([lst_$2], [$1])lib_define([ver_$1], lib_vnum([$4]))dnl
lib_divert(2)lib_help([$1], [$5])lib_divert(-1)])dnl
lib_if([$3], [yes],
[lib_count([lib_non])lib_ifdef([on_$1], [], [lib_define([on_$1])lib_append([lst_on], [$1])])dnl
lib_divert(1)[HAVE_]lib_upcase([$1])[ = 1 ]lib_changequote()[$4]
lib_changequote([,])lib_if(lib_eval(ver_$1 < 10200), [1], [lib_divert(3)[$1 ]$4[ is older than 1.2.0]
])lib_divert(4)[if test "$with_]$1[" != no; then
  enable_]$1[=yes
  LIBS="$LIBS -l]$1["
  lib_]$1[_version=]lib_eval(ver_$1 / 100)[
fi
]lib_divert(-1)lib_map([lib_need], $6)lib_foreach([lib_f], [lib_feature([$1], lib_f)], $7)],
[$3], [no],
[lib_count([lib_noff])lib_ifdef([off_$1], [], [lib_define([off_$1])lib_append([lst_off], [$1])])dnl
lib_divert(1)[HAVE_]lib_upcase([$1])[ = ]lib_changequote()[no]
lib_changequote([,])lib_divert(4)[enable_]$1[=no
]lib_divert(-1)],
[lib_foreach([lib_o], [lib_option([$1], lib_o)], $3)])dnl
lib_popdef([lib_depth], [lib_cur])])

# lib_option(NAME, KEY=VALUE)
define([lib_option],
[lib_count([lib_nopt])lib_pushdef([lib_k], lib_substr([$2], 0, lib_index([$2], [=])))dnl
lib_pushdef([lib_v], lib_substr([$2], lib_incr(lib_index([$2], [=]))))dnl
lib_divert(1)lib_upcase([$1_]lib_k)[ = ]lib_v
lib_divert(4)[$1_]lib_k[=']lib_v[']
lib_divert(-1)lib_popdef([lib_k], [lib_v])])

# lib_need(DEP): a dependency of the current component not seen yet.
define([lib_need],
  [lib_if([$1], [], [],
          [lib_ifdef([seen_$1], [],
                     [lib_ifdef([miss_$1], [], [lib_define([miss_$1])lib_append([lst_missing], lib_cur[:$1])])])])])

# lib_feature(NAME, FEATURE): counts the feature and folds it into a sum.
define([lib_feature],
[lib_ifdef([feat_$2], [], [lib_define([feat_$2])lib_append([lst_feat], [$2])])dnl
lib_if(lib_index([aeiou], lib_substr([$2], 0, 1)), [-1],
  [lib_define([lib_fsum], lib_if(lib_index([$2], [a]), [-1],
          [lib_eval((lib_fsum + lib_decr(lib_len(lib_translit([$2], [aeiou])))) % 65521)],
          [lib_eval((lib_fsum * 3 + lib_index([$2], [a])) % 65521)]))])])

# The summary.
define([lib_fcount], [[$1=]lib_len([$1])])
define([lib_show], [<$1>])
define([lib_item], [[ ]$1[=]lib_incr(again_$1)])
define([lib_catline], [[$1:]lib_ifdef([lst_$1], [lib_walk(lst_$1)], [[ none]])
])
define([lib_finish],
[lib_divert(0)dnl
[components: ]lib_nuse[ uses, ]lib_ndist[ distinct, ]lib_non[ enabled, ]lib_noff[ disabled, ]dnl
lib_nopt[ options, depth ]lib_depth[, feature sum ]lib_fsum
[enabled: ]lib_ifdef([lst_on], [lib_join([ ], lst_on)])
[disabled: ]lib_ifdef([lst_off], [lib_join([ ], lst_off)])
[features: ]lib_ifdef([lst_feat], [lib_mapsep([lib_fcount], [, ], lst_feat)])
[missing: ]lib_ifdef([lst_missing], [lib_mapsep([lib_show], [ ], lst_missing)])
[unknown: ]lib_ifdef([lst_unknown], [lib_join([ ], lst_unknown)])
lib_map([lib_catline], lib_categories)dnl
[settings:]
lib_undivert(1)dnl
[help:]
lib_undivert(2)dnl
[notes:]
lib_undivert(3)dnl
[script:]
lib_undivert(4)dnl
[end]
lib_divert(-1)])

# The components.
)lib";

// The categories of the components, listed by lib_categories.
const char *const kW10Categories[] = {"core",  "network", "storage",  "graphics",
                                      "sound", "security", "language", "tools"};

// The builtins under the library's names, for reports by builtin.
const char *const kW10Aliases[][2] = {
    {"lib_define", "define"},     {"lib_pushdef", "pushdef"},   {"lib_popdef", "popdef"},
    {"lib_defn", "defn"},         {"lib_if", "ifelse"},         {"lib_ifdef", "ifdef"},
    {"lib_shift", "shift"},       {"lib_eval", "eval"},         {"lib_incr", "incr"},
    {"lib_decr", "decr"},         {"lib_len", "len"},           {"lib_index", "index"},
    {"lib_substr", "substr"},     {"lib_translit", "translit"}, {"lib_regexp", "regexp"},
    {"lib_divert", "divert"},     {"lib_undivert", "undivert"}, {"lib_changequote", "changequote"}};

struct W10Comp {
  std::string name, cat, version, help;
  int vnum = 0;
  std::vector<uint32_t> deps;     // other components
  std::vector<std::string> feats; // at least one
  // State of the run.
  bool seen = false, on = false, off = false, missed = false;
  uint64_t uses = 0;
};

std::string w10_upper(std::string s) { return lib_upper(std::move(s)); }

template <typename T, typename F>
std::string w10_join(const std::vector<T> &v, const char *sep, F f) {
  std::string s;
  for (size_t i = 0; i < v.size(); i++) {
    if (i > 0) s += sep;
    s += f(v[i]);
  }
  return s;
}

// w10: the library (frozen by the runner before the timed runs) and n
// lib_use lines; the expected output is computed from the components and
// the uses by following what the library does, step by step.
void gen_w10(const std::string &dir, uint64_t n) {
  Words words(kVocabSeed);
  Rng rng(10);
  constexpr uint32_t kComps = 600;
  std::vector<std::string> feature_pool;
  while (feature_pool.size() < 150) {
    const std::string &w = words.uniform(rng);
    if (std::find(feature_pool.begin(), feature_pool.end(), w) == feature_pool.end()) feature_pool.push_back(w);
  }
  std::vector<W10Comp> comps(kComps);
  for (uint32_t i = 0; i < kComps; i++) {
    W10Comp &c = comps[i];
    c.name = words.fresh_name();
    c.cat = kW10Categories[rng.below(sizeof kW10Categories / sizeof *kW10Categories)];
    uint32_t major = rng.below(4), minor = rng.below(10), patch = rng.below(10);
    c.version = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    c.vnum = static_cast<int>(major * 10000 + minor * 100 + patch);
    Prose prose(words, 700000 + i);
    while (c.help.size() < 450 + rng.below(350)) {
      if (!c.help.empty()) c.help += '\n';
      prose.paragraph(&c.help, nullptr);
      c.help.pop_back();
    }
    uint32_t ndeps = rng.below(5);
    for (uint32_t k = 0; k < ndeps && i > 0; k++) {
      uint32_t d = rng.below(kComps);
      if (d != i && std::find(c.deps.begin(), c.deps.end(), d) == c.deps.end()) c.deps.push_back(d);
    }
    uint32_t nfeats = 1 + rng.below(6);
    while (c.feats.size() < nfeats) {
      const std::string &w = feature_pool[rng.below(static_cast<uint32_t>(feature_pool.size()))];
      if (std::find(c.feats.begin(), c.feats.end(), w) == c.feats.end()) c.feats.push_back(w);
    }
  }
  auto quoted_list = [](const std::vector<std::string> &v) {
    std::string s;
    for (size_t i = 0; i < v.size(); i++) s += (i > 0 ? ",[" : "[") + v[i] + "]";
    return s;
  };
  {
    Sink lib;
    lib.open(path(dir, "w10.lib.qd"));
    lib.put(kW10Library);
    std::vector<std::string> cats(std::begin(kW10Categories), std::end(kW10Categories));
    lib.put("define([lib_categories], [" + quoted_list(cats) + "])\n");
    for (const W10Comp &c : comps) {
      std::vector<std::string> deps;
      for (uint32_t d : c.deps) deps.push_back(comps[d].name);
      lib.put("define([cmp_" + c.name + "], [lib_component([" + c.name + "], [" + c.cat +
              "], [$1], [" + c.version + "],\n  [" + c.help + "],\n  [" + quoted_list(deps) +
              "], [" + quoted_list(c.feats) + "])])\n");
    }
  }

  // The run, followed step by step.
  uint64_t nunknown = 0, nuse = 0, ndist = 0, non = 0, noff = 0, nopt = 0, fsum = 0, nneed = 0;
  std::vector<std::string> lst_on, lst_off, lst_feat, lst_missing, lst_unknown;
  std::vector<std::vector<uint32_t>> lst_cat(sizeof kW10Categories / sizeof *kW10Categories);
  std::unordered_set<std::string> feat_seen;
  std::string div1, div2, div3, div4;
  std::vector<std::string> unknown_names;
  Sink qd;
  qd.open(path(dir, "w10.qd"));
  for (uint64_t u = 0; u < n; u++) {
    if (rng.chance(0.02)) {
      if (unknown_names.empty() || rng.chance(0.5)) unknown_names.push_back(words.fresh_name());
      const std::string &x = unknown_names[rng.below(static_cast<uint32_t>(unknown_names.size()))];
      qd.put("lib_use([" + x + "], [yes])\n");
      if (std::find(lst_unknown.begin(), lst_unknown.end(), x) == lst_unknown.end()) lst_unknown.push_back(x);
      nunknown++;
      div3 += "unknown component " + x + "\n";
      continue;
    }
    double p = rng.unit();
    uint32_t ci = static_cast<uint32_t>(p * p * kComps);
    W10Comp &c = comps[ci < kComps ? ci : kComps - 1];
    uint32_t how = rng.below(4);
    std::vector<std::pair<std::string, std::string>> opts;
    std::string setting = how < 2 ? "yes" : how == 2 ? "no" : "";
    if (how == 3) {
      uint32_t k = 1 + rng.below(3);
      for (uint32_t j = 0; j < k; j++) {
        std::string v = rng.chance(0.5) ? words.pick(rng) : std::to_string(rng.below(1000));
        opts.emplace_back(words.uniform(rng), v);
        setting += (j > 0 ? ",[" : "[") + opts.back().first + "=" + v + "]";
      }
    }
    qd.put("lib_use([" + c.name + "], [" + setting + "])\n");
    nuse++;
    c.uses++;
    if (!c.seen) {
      c.seen = true;
      ndist++;
      lst_cat[static_cast<size_t>(std::find(std::begin(kW10Categories), std::end(kW10Categories), c.cat) -
                                  std::begin(kW10Categories))]
          .push_back(static_cast<uint32_t>(&c - comps.data()));
      div2 += "  --with-" + c.name + "[=ARG]\n" + c.help + "\n";
    }
    if (how < 2) {
      non++;
      if (!c.on) c.on = true, lst_on.push_back(c.name);
      div1 += "HAVE_" + w10_upper(c.name) + " = 1 [" + c.version + "]\n";
      if (c.vnum < 10200) div3 += c.name + " " + c.version + " is older than 1.2.0\n";
      div4 += "if test \"$with_" + c.name + "\" != no; then\n  enable_" + c.name + "=yes\n  LIBS=\"$LIBS -l" +
              c.name + "\"\n  lib_" + c.name + "_version=" + std::to_string(c.vnum / 100) + "\nfi\n";
      nneed += c.deps.empty() ? 1 : c.deps.size();
      for (uint32_t d : c.deps)
        if (!comps[d].seen && !comps[d].missed) {
          comps[d].missed = true;
          lst_missing.push_back(c.name + ":" + comps[d].name);
        }
      for (const std::string &f : c.feats) {
        if (feat_seen.insert(f).second) lst_feat.push_back(f);
        size_t a = f.find('a');
        if (strchr("aeiou", f[0])) {
          // Features that begin with a vowel leave the sum alone.
        } else if (a == std::string::npos) {
          size_t consonants = 0;
          for (char ch : f) consonants += strchr("aeiou", ch) == nullptr;
          fsum = (fsum + consonants - 1) % 65521;
        } else {
          fsum = (fsum * 3 + a) % 65521;
        }
      }
    } else if (how == 2) {
      noff++;
      if (!c.off) c.off = true, lst_off.push_back(c.name);
      div1 += "HAVE_" + w10_upper(c.name) + " = [no]\n";
      div4 += "enable_" + c.name + "=no\n";
    } else {
      for (const auto &[k, v] : opts) {
        nopt++;
        div1 += w10_upper(c.name + "_" + k) + " = " + v + "\n";
        div4 += c.name + "_" + k + "='" + v + "'\n";
      }
    }
  }
  qd.put("lib_finish\n");

  Sink exp;
  exp.open(path(dir, "w10.expected"));
  exp.put("components: " + std::to_string(nuse) + " uses, " + std::to_string(ndist) + " distinct, " +
          std::to_string(non) + " enabled, " + std::to_string(noff) + " disabled, " + std::to_string(nopt) +
          " options, depth 0, feature sum " + std::to_string(fsum) + "\n");
  auto same = [](const std::string &s) { return s; };
  exp.put("enabled: " + w10_join(lst_on, " ", same) + "\n");
  exp.put("disabled: " + w10_join(lst_off, " ", same) + "\n");
  exp.put("features: " +
          w10_join(lst_feat, ", ", [&](const std::string &f) { return f + "=" + std::to_string(f.size()); }) +
          "\n");
  exp.put("missing: " + w10_join(lst_missing, " ", [](const std::string &m) { return "<" + m + ">"; }) + "\n");
  exp.put("unknown: " + w10_join(lst_unknown, " ", same) + "\n");
  for (size_t k = 0; k < lst_cat.size(); k++) {
    exp.put(std::string(kW10Categories[k]) + ":");
    if (lst_cat[k].empty()) exp.put(" none");
    for (uint32_t ci : lst_cat[k]) exp.put(" " + comps[ci].name + "=" + std::to_string(comps[ci].uses));
    exp.put("\n");
  }
  exp.put("settings:\n" + div1 + "help:\n" + div2 + "notes:\n" + div3 + "script:\n" + div4 + "end\n");

  // The traced names, and the number of trace lines they give: one a call.
  Sink traced, lines, aliases;
  traced.open(path(dir, "w10.traced"));
  uint64_t trace_lines = 0;
  std::vector<uint32_t> pick(kComps);
  for (uint32_t i = 0; i < kComps; i++) pick[i] = i;
  for (uint32_t i = 0; i < 59; i++) {
    std::swap(pick[i], pick[i + rng.below(kComps - i)]);
    traced.put("cmp_" + comps[pick[i]].name + "\n");
    trace_lines += comps[pick[i]].uses;
  }
  uint64_t nfeat_distinct = lst_feat.size();
  const std::pair<const char *, uint64_t> helpers[] = {
      {"lib_help", ndist},           {"lib_vnum", ndist},        {"lib_item", ndist},
      {"lib_option", nopt},          {"lib_need", nneed},        {"lib_catline", lst_cat.size()},
      {"lib_unknown", nunknown}, {"lib_finish", 1},   {"lib_show", lst_missing.size()},
      {"lib_fcount", nfeat_distinct}, {"lib_upcase", non + noff + nopt}};
  for (const auto &[name, calls] : helpers) {
    traced.put(std::string(name) + "\n");
    trace_lines += calls;
  }
  lines.open(path(dir, "w10.trace-lines"));
  lines.put(std::to_string(trace_lines) + "\n");
  aliases.open(path(dir, "w10.aliases"));
  for (const auto &a : kW10Aliases) aliases.put(std::string(a[0]) + " " + a[1] + "\n");
}

// The list idioms of w11a to w11d, each over n elements: quoted elements
// holding a blank and a comma, so that only their quotes keep them whole.
std::string w11_element(const Words &words, Rng &rng, uint64_t i) {
  return words.pick(rng) + " " + std::to_string(i) + ", " + words.pick(rng);
}

// w11a: a macro walks the list with a fixed leading argument before the
// shifted rest, `$0(`$1', shift(shift($@)))'.
// w11b: the same with two leading arguments, shift(shift(shift($@))).
// w11c: the whole list shifted, `$0(shift($@))'.
void gen_w11_walk(const std::string &dir, const char *key, uint64_t n) {
  Words words(kVocabSeed);
  Rng rng(11);
  Sink qd, exp;
  std::string k = key;
  qd.open(path(dir, (k + ".qd").c_str()));
  exp.open(path(dir, (k + ".expected").c_str()));
  if (k == "w11a") {
    qd.put("define(`show', `<$1>\n')dnl\n");
    qd.put("define(`each', `ifelse(`$#', `1', `', `$#', `2', `$1(`$2')', "
           "`$1(`$2')$0(`$1', shift(shift($@)))')')dnl\n");
    qd.put("each(`show'");
  } else if (k == "w11b") {
    qd.put("define(`show', `$1<$2>\n')dnl\n");
    qd.put("define(`each', `ifelse(`$#', `2', `', `$#', `3', `$1(`$2', `$3')', "
           "`$1(`$2', `$3')$0(`$1', `$2', shift(shift(shift($@))))')')dnl\n");
    qd.put("each(`show', `- '");
  } else {
    qd.put("define(`show', `<$1>\n')dnl\n");
    qd.put("define(`walk', `ifelse(`$#', `1', `show(`$1')', `show(`$1')$0(shift($@))')')dnl\n");
    qd.put("walk(");
  }
  for (uint64_t i = 0; i < n; i++) {
    std::string e = w11_element(words, rng, i);
    if (i > 0 || k != "w11c") qd.put(",\n  ");
    qd.put("`" + e + "'");
    exp.put((k == "w11b" ? "- <" : "<") + e + ">\n");
  }
  qd.put(")dnl\n");
}

// w11d: a list built by n appends, `define(`lst', defn(`lst')`,'`$1')'
// guarded by ifdef, then written out once.
void gen_w11d(const std::string &dir, uint64_t n) {
  Words words(kVocabSeed);
  Rng rng(12);
  Sink qd, exp;
  qd.open(path(dir, "w11d.qd"));
  exp.open(path(dir, "w11d.expected"));
  qd.put("define(`append', `ifdef(`lst', `define(`lst', defn(`lst')`,'`$1')', `define(`lst', `$1')')')dnl\n");
  for (uint64_t i = 0; i < n; i++) {
    // Items are single words: the list is written out unquoted at the end.
    std::string e = words.pick(rng) + std::to_string(i);
    qd.put("append(`" + e + "')dnl\n");
    if (i > 0) exp.put(',');
    exp.put(e);
  }
  qd.put("defn(`lst')\n");
  exp.put('\n');
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s WORKLOAD SIZE DIR\n", argv[0]);
    return 2;
  }
  std::string w = argv[1], dir = argv[3];
  char *end;
  uint64_t size = strtoull(argv[2], &end, 10);
  if (*end || size == 0) {
    fprintf(stderr, "qd_bench_gen: bad size %s\n", argv[2]);
    return 2;
  }
  if (w == "w1") gen_w1(dir, size);
  else if (w == "w2") gen_w2(dir, size);
  else if (w == "w3") gen_w3(dir, size);
  else if (w == "w4") gen_w4(dir, size);
  else if (w == "w5") gen_w5(dir, size);
  else if (w == "w6") gen_w6(dir, size);
  else if (w == "w7") gen_w7(dir, size);
  else if (w == "w8a") gen_w8a(dir, size);
  else if (w == "w8b") gen_w8b(dir, size);
  else if (w == "w8c") gen_w8c(dir, size);
  else if (w == "w9") gen_w9(dir, size);
  else if (w == "w10") gen_w10(dir, size);
  else if (w == "w11a" || w == "w11b" || w == "w11c") gen_w11_walk(dir, w.c_str(), size);
  else if (w == "w11d") gen_w11d(dir, size);
  else {
    fprintf(stderr, "qd_bench_gen: unknown workload %s\n", argv[1]);
    return 2;
  }
  return 0;
}
