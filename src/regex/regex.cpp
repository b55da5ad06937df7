// Regex: the compiler and the matchers. A pattern is parsed into a tree,
// the tree into a graph of nodes (consumers of one byte, epsilon nodes for
// alternation, repetition, group bounds and anchors, back-references, the
// end); a search finds the leftmost-longest match by simulating the graph
// over the subject, then sets the registers by walking the graph once more
// along the surviving states. Back-references take a bounded backtracking
// search instead. Uses only the C++ and C libraries.
#include "regex/regex.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The compile error messages, in the wording users of the old interface
// know.
constexpr const char kBadPattern[] = "Invalid regular expression";
constexpr const char kBadCollation[] = "Invalid collation character";
constexpr const char kTrailingBackslash[] = "Trailing backslash";
constexpr const char kBadBackReference[] = "Invalid back reference";
constexpr const char kUnmatchedBracket[] = "Unmatched [, [^, [:, [., or [=";
constexpr const char kUnmatchedOpen[] = "Unmatched ( or \\(";
constexpr const char kUnmatchedClose[] = "Unmatched ) or \\)";
constexpr const char kBadRange[] = "Invalid range end";
constexpr const char kTooBig[] = "Regular expression too big";

/// Groups nested deeper than this are refused as too big: the parser
/// descends once per level, and this bounds its use of the C stack to
/// about a hundred kilobytes (a few megabytes in a sanitizer build).
constexpr int kMaxNesting = 500;

/// A search with back-references may take this many steps (one step is
/// one node visited by the backtracking walk, one node of a state set
/// built for it, or one word of the key of a state it looks up among those
/// it has finished) before it gives up with REGEX_TOO_HARD. Back-references
/// make matching NP-hard, so some searches must be cut short. The limit
/// takes a few tenths of a second to reach; the back-reference patterns of
/// the test cases and the examples, over their short subjects, stay many
/// orders of magnitude below it.
constexpr long kBackrefWorkLimit = 10000000;

/// A pattern whose tree grows past this many nodes is refused as too big:
/// each "+" copies its operand, so nested ones double the tree, and the
/// memory of a compiled pattern and of its searches grows with it.
constexpr size_t kMaxTreeNodes = size_t{1} << 20;

/// The longest epsilon closure that is computed once at compile time;
/// longer ones are followed at search time.
constexpr size_t kMaxFixedClosure = 64;

/// The longest name of a collating symbol or equivalence class.
constexpr int kMaxBracketName = 32;

/// A set of bytes.
struct byte_set {
  uint64_t bits[4] = {0, 0, 0, 0};
  void add(unsigned c) { bits[c >> 6] |= uint64_t{1} << (c & 63); }
  bool has(unsigned c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
  void invert() {
    for (uint64_t &w : bits) w = ~w;
  }
};

bool is_word_byte(unsigned c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_space_byte(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// The kinds of tree and graph nodes.
enum kind : uint8_t {
  K_SET,      // consumes one byte of a set
  K_BACKREF,  // consumes the text of a group
  K_ALT,      // an alternation or an optional part: two ways on
  K_STAR,     // a repetition: once more, or on
  K_OPEN,     // a group starts
  K_CLOSE,    // a group ends
  K_ANCHOR,   // a condition on the neighbours of the position
  K_END,      // the match is complete
  K_CONCAT,   // tree only: left, then right
  K_GROUP,    // tree only: a group around its left child
};

/// The anchors, by what they require of the neighbouring bytes.
enum anchor : uint8_t {
  A_LINE_FIRST,      // start of the subject or after a newline
  A_LINE_LAST,       // end of the subject or before a newline
  A_BUF_FIRST,       // start of the subject
  A_BUF_LAST,        // end of the subject
  A_WORD_FIRST,      // a non-word byte (or none) before, a word byte after
  A_WORD_LAST,       // a word byte before, a non-word byte (or none) after
  A_INSIDE_WORD,     // word bytes on both sides
  A_INSIDE_NOTWORD,  // no word byte on either side
};

/// A node of the parse tree.
struct tree_node {
  kind type;
  uint8_t arg = 0;   // the anchor, or the group of a group or back-reference
  bool opt = false;  // a group that may match nothing as a repeated part
  int left = -1;     // children, -1 for none
  int right = -1;
  int set = -1;    // the byte set of a K_SET leaf
  int first = -1;  // the graph node where this subtree starts
  int next = -1;   // the graph node that follows this subtree
  int index = -1;  // this node's own graph node, if it has one
};

}  // namespace

/// A compiled pattern: the graph, its byte sets, and scratch space of the
/// searches (a program is used by one search at a time).
struct regex {
  std::vector<uint8_t> type;    // the kind of every graph node
  std::vector<uint8_t> arg;     // its anchor or group
  std::vector<uint8_t> opt;     // whether a group bound is optional
  std::vector<int> set;         // the byte set of a K_SET node
  std::vector<int> next;        // where a consumer goes on
  std::vector<int> e0, e1;      // the epsilon successors, e0 < e1; -1 for none
  std::vector<int> pred_start;  // epsilon predecessors of node n:
  std::vector<int> pred;        //   pred[pred_start[n] .. pred_start[n + 1])
  std::vector<byte_set> sets;
  int init = 0;  // the start node
  int end = 0;   // the K_END node
  size_t groups = 0;
  bool backrefs = false;
  uint32_t copied = 0;  // the groups back-references copy, bit g
  bool skip = false;    // every match starts with a byte of first
  byte_set first;
  int words = 0;  // 64-bit words of a node bit set

  // Scratch of the searches.
  struct thread {
    int node;
    long start;
  };
  std::vector<thread> cur, nxt;
  std::vector<uint32_t> mark;
  uint32_t generation = 0;
  std::vector<int> stack;
  std::vector<uint64_t> reach, alive;  // per position, node bit sets
  std::vector<int8_t> copy_needed;     // per node: see copy_needed(), -1 not known yet

  // The consumers and the end that an epsilon node reaches when no anchor
  // or back-reference lies on the way: fixed, so the simulation of the
  // common patterns walks a list instead of the graph.
  std::vector<int> reached_start;  // for node n: reached[reached_start[n] .. [n + 1]),
  std::vector<int> reached;        //   or reached_start[n] < 0 when not fixed
};

namespace {

// ---------------------------------------------------------------------------
// The parser.

enum token_type : uint8_t {
  T_CHAR,
  T_END,
  T_BACKSLASH_END,
  T_ALT,
  T_BACKREF,
  T_ANCHOR,
  T_WORD,
  T_NOTWORD,
  T_SPACE,
  T_NOTSPACE,
  T_OPEN,
  T_CLOSE,
  T_STAR,
  T_PLUS,
  T_QUESTION,
  T_BRACKET,
  T_PERIOD,
  T_WORD_DELIM,      // \b
  T_NOT_WORD_DELIM,  // \B
};

struct token {
  token_type type = T_END;
  unsigned char c = 0;  // the byte, the anchor or the group
  int len = 0;
};

/// Bracket tokens.
enum bracket_type : uint8_t { B_END, B_CHAR, B_RANGE, B_CLOSE, B_HAT, B_COLL, B_EQUIV };

struct bracket_token {
  bracket_type type;
  unsigned char c;
  int len;
};

/// An element of a bracket expression.
struct bracket_elem {
  bool is_char;  // a byte; otherwise a named symbol or class
  bool equiv;    // an equivalence class [=x=] (else a symbol [.x.])
  unsigned char c;
  std::string name;
};

class parser {
 public:
  parser(std::string_view pattern, regex *re)
      : p_(reinterpret_cast<const unsigned char *>(pattern.data())), n_(pattern.size()), re_(re) {}

  /// Parses the whole pattern; returns the root of the tree, or -1 with
  /// error() set.
  int parse() {
    token tok;
    fetch(&tok, true);
    int tree = parse_reg_exp(&tok, 0);
    if (err_ != nullptr) return -1;
    int eor = make(K_END);
    return tree < 0 ? eor : make(K_CONCAT, tree, eor);
  }
  const char *error() const { return err_; }
  std::vector<tree_node> &nodes() { return nodes_; }

 private:
  token peek(size_t pos, bool caret_here) const {
    token t;
    if (pos >= n_) return t;
    unsigned char c = p_[pos];
    t.c = c;
    t.len = 1;
    t.type = T_CHAR;
    if (c == '\\') {
      if (pos + 1 >= n_) {
        t.type = T_BACKSLASH_END;
        return t;
      }
      unsigned char c2 = p_[pos + 1];
      t.c = c2;
      t.len = 2;
      switch (c2) {
        case '|':
          t.type = T_ALT;
          break;
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
          t.type = T_BACKREF;
          t.c = static_cast<unsigned char>(c2 - '1');
          break;
        case '<':
          t.type = T_ANCHOR;
          t.c = A_WORD_FIRST;
          break;
        case '>':
          t.type = T_ANCHOR;
          t.c = A_WORD_LAST;
          break;
        case 'b':
          t.type = T_WORD_DELIM;
          break;
        case 'B':
          t.type = T_NOT_WORD_DELIM;
          break;
        case 'w':
          t.type = T_WORD;
          break;
        case 'W':
          t.type = T_NOTWORD;
          break;
        case 's':
          t.type = T_SPACE;
          break;
        case 'S':
          t.type = T_NOTSPACE;
          break;
        case '`':
          t.type = T_ANCHOR;
          t.c = A_BUF_FIRST;
          break;
        case '\'':
          t.type = T_ANCHOR;
          t.c = A_BUF_LAST;
          break;
        case '(':
          t.type = T_OPEN;
          break;
        case ')':
          t.type = T_CLOSE;
          break;
        default:
          break;
      }
      return t;
    }
    switch (c) {
      case '*':
        t.type = T_STAR;
        break;
      case '+':
        t.type = T_PLUS;
        break;
      case '?':
        t.type = T_QUESTION;
        break;
      case '[':
        t.type = T_BRACKET;
        break;
      case '.':
        t.type = T_PERIOD;
        break;
      case '^':
        if (pos == 0 || caret_here) {
          t.type = T_ANCHOR;
          t.c = A_LINE_FIRST;
        }
        break;
      case '$':
        if (pos + 1 != n_) {
          token after = peek(pos + 1, false);
          if (after.type != T_ALT && after.type != T_CLOSE) break;
        }
        t.type = T_ANCHOR;
        t.c = A_LINE_LAST;
        break;
      default:
        break;
    }
    return t;
  }

  void fetch(token *tok, bool caret_here) {
    *tok = peek(pos_, caret_here);
    pos_ += static_cast<size_t>(tok->len);
  }

  int make(kind type, int left = -1, int right = -1) {
    tree_node node;
    node.type = type;
    node.left = left;
    node.right = right;
    nodes_.push_back(node);
    return static_cast<int>(nodes_.size()) - 1;
  }
  int make_set(const byte_set &set) {
    int t = make(K_SET);
    nodes_[t].set = static_cast<int>(re_->sets.size());
    re_->sets.push_back(set);
    return t;
  }
  int make_anchor(unsigned char which) {
    int t = make(K_ANCHOR);
    nodes_[t].arg = which;
    return t;
  }

  int parse_reg_exp(token *tok, int nest) {
    uint32_t initial_completed = completed_;
    int tree = parse_branch(tok, nest);
    if (err_ != nullptr) return -1;
    while (tok->type == T_ALT) {
      fetch(tok, true);
      int branch = -1;
      if (tok->type != T_ALT && tok->type != T_END && (nest == 0 || tok->type != T_CLOSE)) {
        uint32_t accumulated = completed_;
        completed_ = initial_completed;
        branch = parse_branch(tok, nest);
        if (err_ != nullptr) return -1;
        completed_ |= accumulated;
      }
      tree = make(K_ALT, tree, branch);
    }
    return tree;
  }

  int parse_branch(token *tok, int nest) {
    int tree = parse_expression(tok, nest);
    if (err_ != nullptr) return -1;
    while (tok->type != T_ALT && tok->type != T_END && (nest == 0 || tok->type != T_CLOSE)) {
      int expr = parse_expression(tok, nest);
      if (err_ != nullptr) return -1;
      if (tree >= 0 && expr >= 0)
        tree = make(K_CONCAT, tree, expr);
      else if (tree < 0)
        tree = expr;
    }
    return tree;
  }

  int parse_expression(token *tok, int nest) {
    int tree = -1;
    byte_set set;
    switch (tok->type) {
      case T_CHAR:
      case T_STAR:
      case T_PLUS:
      case T_QUESTION:
        // A repetition operator with nothing before it is an ordinary byte.
        set.add(tok->c);
        tree = make_set(set);
        break;
      case T_PERIOD:
        set.add('\n');
        set.invert();
        tree = make_set(set);
        break;
      case T_WORD:
      case T_NOTWORD:
      case T_SPACE:
      case T_NOTSPACE: {
        // \w \W \s \S: the bytes of the class, or all others.
        bool word = tok->type == T_WORD || tok->type == T_NOTWORD;
        for (unsigned c = 0; c < 256; c++)
          if (word ? is_word_byte(c) : is_space_byte(c)) set.add(c);
        if (tok->type == T_NOTWORD || tok->type == T_NOTSPACE) set.invert();
        tree = make_set(set);
        break;
      }
      case T_OPEN:
        tree = parse_group(tok, nest + 1);
        if (err_ != nullptr) return -1;
        break;
      case T_BRACKET:
        tree = parse_bracket();
        if (err_ != nullptr) return -1;
        break;
      case T_BACKREF:
        if (!(completed_ & (1u << tok->c))) {
          err_ = kBadBackReference;
          return -1;
        }
        re_->backrefs = true;
        tree = make_set(group_bytes_[tok->c]);
        nodes_[tree].type = K_BACKREF;
        nodes_[tree].arg = tok->c;
        break;
      case T_CLOSE:
        err_ = kUnmatchedClose;
        return -1;
      case T_BACKSLASH_END:
        err_ = kTrailingBackslash;
        return -1;
      case T_ALT:
      case T_END:
        return -1;
      case T_ANCHOR:
      case T_WORD_DELIM:
      case T_NOT_WORD_DELIM:
        if (tok->type == T_WORD_DELIM)
          tree = make(K_ALT, make_anchor(A_WORD_FIRST), make_anchor(A_WORD_LAST));
        else if (tok->type == T_NOT_WORD_DELIM)
          tree = make(K_ALT, make_anchor(A_INSIDE_WORD), make_anchor(A_INSIDE_NOTWORD));
        else
          tree = make_anchor(tok->c);
        // An anchor takes no repetition: an operator after it starts the
        // next expression, as an ordinary byte.
        fetch(tok, false);
        return tree;
    }
    fetch(tok, false);
    while (tok->type == T_STAR || tok->type == T_PLUS || tok->type == T_QUESTION) {
      tree = repeat(tree, tok->type);
      if (err_ != nullptr) return -1;
      fetch(tok, false);
    }
    return tree;
  }

  /// elem*, elem+ (elem, then a copy of it repeated) or elem? (elem or
  /// nothing). A repeated group is marked optional.
  int repeat(int elem, token_type op) {
    int old_tree = -1;
    if (op == T_PLUS) {
      old_tree = elem;
      elem = duplicate(elem);
      if (elem < 0) return -1;
    }
    if (nodes_[elem].type == K_GROUP) nodes_[elem].opt = true;
    int tree = make(op == T_QUESTION ? K_ALT : K_STAR, elem, -1);
    return old_tree >= 0 ? make(K_CONCAT, old_tree, tree) : tree;
  }

  /// A copy of the subtree at root (iterative: trees can be deep).
  int duplicate(int root) {
    int result = -1;
    if (too_big()) return -1;
    std::vector<std::pair<int, int>> work;  // (source, parent copy << 1 | is_right), -1 for root
    work.push_back({root, -1});
    while (!work.empty()) {
      auto [from, where] = work.back();
      work.pop_back();
      tree_node copy = nodes_[from];
      nodes_.push_back(copy);
      int to = static_cast<int>(nodes_.size()) - 1;
      if (where < 0)
        result = to;
      else if (where & 1)
        nodes_[where >> 1].right = to;
      else
        nodes_[where >> 1].left = to;
      if (copy.type == K_SET) {
        nodes_[to].set = static_cast<int>(re_->sets.size());
        byte_set s = re_->sets[copy.set];
        re_->sets.push_back(s);
      }
      if (copy.right >= 0) work.push_back({copy.right, to << 1 | 1});
      if (copy.left >= 0) work.push_back({copy.left, to << 1});
    }
    return result;
  }

  /// Whether the tree has grown too big; sets the error if so.
  bool too_big() {
    if (nodes_.size() <= kMaxTreeNodes) return false;
    err_ = kTooBig;
    return true;
  }

  int parse_group(token *tok, int nest) {
    if (nest > kMaxNesting) {
      err_ = kTooBig;
      return -1;
    }
    size_t group = re_->groups++;
    const size_t body_start = nodes_.size();
    fetch(tok, true);
    int body = -1;
    if (tok->type != T_CLOSE) {
      body = parse_reg_exp(tok, nest);
      if (err_ == nullptr && tok->type != T_CLOSE) err_ = kUnmatchedOpen;
      if (err_ != nullptr) return -1;
    }
    if (group < 9) {
      completed_ |= 1u << group;
      // The bytes the group's text can consist of: those of its consumers
      // and of the groups its back-references copy.
      byte_set &bytes = group_bytes_[group];
      for (size_t n = body_start; n < nodes_.size(); n++) {
        if (nodes_[n].type != K_SET && nodes_[n].type != K_BACKREF) continue;
        const byte_set &more =
            nodes_[n].type == K_SET ? re_->sets[nodes_[n].set] : group_bytes_[nodes_[n].arg];
        for (int w = 0; w < 4; w++) bytes.bits[w] |= more.bits[w];
      }
    }
    int tree = make(K_GROUP, body, -1);
    nodes_[tree].arg = static_cast<uint8_t>(group < 255 ? group : 255);
    return tree;
  }

  bracket_token peek_bracket() const {
    if (pos_ >= n_) return {B_END, 0, 0};
    unsigned char c = p_[pos_];
    if (c == '[') {
      unsigned char c2 = pos_ + 1 < n_ ? p_[pos_ + 1] : 0;
      if (c2 == '.') return {B_COLL, c2, 2};
      if (c2 == '=') return {B_EQUIV, c2, 2};
      return {B_CHAR, c, 1};
    }
    switch (c) {
      case '-':
        return {B_RANGE, c, 1};
      case ']':
        return {B_CLOSE, c, 1};
      case '^':
        return {B_HAT, c, 1};
      default:
        return {B_CHAR, c, 1};
    }
  }

  /// Reads one element whose first token is t.
  bool parse_bracket_elem(bracket_elem *elem, const bracket_token &t, bool accept_hyphen) {
    pos_ += static_cast<size_t>(t.len);
    if (t.type == B_COLL || t.type == B_EQUIV) {
      unsigned char delim = t.c;
      elem->is_char = false;
      elem->equiv = t.type == B_EQUIV;
      elem->name.clear();
      if (pos_ >= n_) {
        err_ = kUnmatchedBracket;
        return false;
      }
      for (int i = 0;; i++) {
        if (i >= kMaxBracketName) {
          err_ = kUnmatchedBracket;
          return false;
        }
        unsigned char ch = p_[pos_++];
        if (pos_ >= n_) {
          err_ = kUnmatchedBracket;
          return false;
        }
        if (ch == delim && p_[pos_] == ']') break;
        elem->name += static_cast<char>(ch);
      }
      pos_++;
      return true;
    }
    if (t.type == B_RANGE && !accept_hyphen && peek_bracket().type != B_CLOSE) {
      // A hyphen other than at the start or the end of the list.
      err_ = kBadRange;
      return false;
    }
    elem->is_char = true;
    elem->c = t.c;
    return true;
  }

  int parse_bracket() {
    byte_set set;
    bool non_match = false;
    bracket_token t = peek_bracket();
    if (t.type == B_END) {
      err_ = kBadPattern;
      return -1;
    }
    if (t.type == B_HAT) {
      non_match = true;
      pos_ += static_cast<size_t>(t.len);
      t = peek_bracket();
      if (t.type == B_END) {
        err_ = kBadPattern;
        return -1;
      }
    }
    // A ']' first in the list is an ordinary byte.
    if (t.type == B_CLOSE) t.type = B_CHAR;
    bool first_round = true;
    bracket_elem start, end;
    for (;;) {
      if (!parse_bracket_elem(&start, t, first_round)) return -1;
      first_round = false;
      t = peek_bracket();
      bool is_range = false;
      bracket_token t2{B_END, 0, 0};
      if (start.is_char || !start.equiv) {
        if (t.type == B_END) {
          err_ = kUnmatchedBracket;
          return -1;
        }
        if (t.type == B_RANGE) {
          pos_ += static_cast<size_t>(t.len);
          t2 = peek_bracket();
          if (t2.type == B_END) {
            err_ = kUnmatchedBracket;
            return -1;
          }
          if (t2.type == B_CLOSE) {
            // A '-' just before the closing bracket is an ordinary byte.
            pos_ -= static_cast<size_t>(t.len);
            t.type = B_CHAR;
          } else {
            is_range = true;
          }
        }
      }
      if (is_range) {
        if (!parse_bracket_elem(&end, t2, true)) return -1;
        t = peek_bracket();
        if ((!start.is_char && start.equiv) || (!end.is_char && end.equiv)) {
          err_ = kBadRange;
          return -1;
        }
        int lo = start.is_char            ? start.c
                 : start.name.size() == 1 ? (unsigned char)start.name[0]
                                          : -1;
        int hi = end.is_char ? end.c : end.name.size() == 1 ? (unsigned char)end.name[0] : -1;
        if (lo < 0 || hi < 0) {
          err_ = kBadCollation;
          return -1;
        }
        for (int c = lo; c <= hi; c++) set.add(static_cast<unsigned>(c));
      } else if (start.is_char) {
        set.add(start.c);
      } else {
        if (start.name.size() != 1) {
          err_ = kBadCollation;
          return -1;
        }
        set.add(static_cast<unsigned char>(start.name[0]));
      }
      if (t.type == B_END) {
        err_ = kUnmatchedBracket;
        return -1;
      }
      if (t.type == B_CLOSE) break;
    }
    pos_ += static_cast<size_t>(t.len);
    if (non_match) set.invert();
    return make_set(set);
  }

  const unsigned char *p_;
  size_t n_;
  size_t pos_ = 0;
  regex *re_;
  const char *err_ = nullptr;
  uint32_t completed_ = 0;   // groups 1 to 9 closed so far, bit n - 1
  byte_set group_bytes_[9];  // the bytes each of groups 1 to 9 can match
  std::vector<tree_node> nodes_;
};

// ---------------------------------------------------------------------------
// From the tree to the graph.

/// Replaces every group by its bounds around its body, numbers the graph
/// nodes in postorder (children before their parent, left before right)
/// and links them. Which way an alternation or a repetition prefers is the
/// way whose node has the lower number, which is what decides the registers
/// among equally long matches.
void build_graph(std::vector<tree_node> &t, int root, regex *re) {
  // Lower the groups: K_GROUP(body) becomes CONCAT(OPEN, CONCAT(body, CLOSE)).
  size_t count = t.size();
  auto lower = [&](int g) {
    tree_node group = t[g];
    tree_node open;
    open.type = K_OPEN;
    open.arg = group.arg;
    open.opt = group.opt;
    tree_node close = open;
    close.type = K_CLOSE;
    t.push_back(open);
    int o = static_cast<int>(t.size()) - 1;
    t.push_back(close);
    int c = static_cast<int>(t.size()) - 1;
    int tail = c;
    if (group.left >= 0) {
      tree_node cat;
      cat.type = K_CONCAT;
      cat.left = group.left;
      cat.right = c;
      t.push_back(cat);
      tail = static_cast<int>(t.size()) - 1;
    }
    tree_node cat;
    cat.type = K_CONCAT;
    cat.left = o;
    cat.right = tail;
    t.push_back(cat);
    return static_cast<int>(t.size()) - 1;
  };
  for (size_t i = 0; i < count; i++) {
    if (t[i].left >= 0 && t[t[i].left].type == K_GROUP) t[i].left = lower(t[i].left);
    if (t[i].right >= 0 && t[t[i].right].type == K_GROUP) t[i].right = lower(t[i].right);
  }

  // Number in postorder, iteratively.
  int nodes = 0;
  {
    std::vector<std::pair<int, bool>> work;
    work.push_back({root, false});
    while (!work.empty()) {
      auto [n, expanded] = work.back();
      work.pop_back();
      if (!expanded) {
        work.push_back({n, true});
        if (t[n].right >= 0) work.push_back({t[n].right, false});
        if (t[n].left >= 0) work.push_back({t[n].left, false});
        continue;
      }
      if (t[n].type == K_CONCAT) {
        t[n].first = t[t[n].left].first;
      } else {
        t[n].index = nodes++;
        t[n].first = t[n].index;
      }
    }
  }
  re->type.assign(nodes, K_END);
  re->arg.assign(nodes, 0);
  re->opt.assign(nodes, 0);
  re->set.assign(nodes, -1);
  re->next.assign(nodes, -1);
  re->e0.assign(nodes, -1);
  re->e1.assign(nodes, -1);

  // The successors, from the root down.
  {
    std::vector<int> work;
    t[root].next = -1;
    work.push_back(root);
    while (!work.empty()) {
      int n = work.back();
      work.pop_back();
      tree_node &node = t[n];
      if (node.type == K_STAR) {
        t[node.left].next = node.first;
      } else if (node.type == K_CONCAT) {
        t[node.left].next = t[node.right].first;
        t[node.right].next = node.next;
      } else {
        if (node.left >= 0) t[node.left].next = node.next;
        if (node.right >= 0) t[node.right].next = node.next;
      }
      if (node.left >= 0) work.push_back(node.left);
      if (node.right >= 0) work.push_back(node.right);
      if (node.type == K_CONCAT) continue;
      int i = node.index;
      re->type[i] = node.type;
      re->arg[i] = node.arg;
      re->opt[i] = node.opt;
      re->set[i] = node.set;
      switch (node.type) {
        case K_ALT:
        case K_STAR: {
          int a = node.left >= 0 ? t[node.left].first : node.next;
          int b = node.right >= 0 ? t[node.right].first : node.next;
          if (a > b) std::swap(a, b);
          re->e0[i] = a;
          re->e1[i] = a == b ? -1 : b;
          break;
        }
        case K_OPEN:
        case K_CLOSE:
        case K_ANCHOR:
          re->e0[i] = node.next;
          break;
        case K_BACKREF:
          re->next[i] = node.next;
          re->e0[i] = node.next;
          break;
        case K_SET:
          re->next[i] = node.next;
          break;
        default:
          re->end = i;
          break;
      }
    }
  }
  re->init = t[root].first;
  re->words = (nodes + 63) / 64;

  // Epsilon predecessors, for the backward passes.
  re->pred_start.assign(nodes + 1, 0);
  for (int i = 0; i < nodes; i++) {
    if (re->type[i] == K_SET) continue;
    if (re->e0[i] >= 0) re->pred_start[re->e0[i] + 1]++;
    if (re->e1[i] >= 0) re->pred_start[re->e1[i] + 1]++;
  }
  for (int i = 0; i < nodes; i++) re->pred_start[i + 1] += re->pred_start[i];
  re->pred.assign(re->pred_start[nodes], 0);
  std::vector<int> fill(re->pred_start.begin(), re->pred_start.end() - 1);
  for (int i = 0; i < nodes; i++) {
    if (re->type[i] == K_SET) continue;
    if (re->e0[i] >= 0) re->pred[fill[re->e0[i]]++] = i;
    if (re->e1[i] >= 0) re->pred[fill[re->e1[i]]++] = i;
  }

  // The bytes a match can start with, when every match starts with one.
  re->skip = true;
  std::vector<char> seen(nodes, 0);
  std::vector<int> work = {re->init};
  while (!work.empty() && re->skip) {
    int n = work.back();
    work.pop_back();
    if (seen[n]) continue;
    seen[n] = 1;
    switch (re->type[n]) {
      case K_SET:
        for (int w = 0; w < 4; w++) re->first.bits[w] |= re->sets[re->set[n]].bits[w];
        break;
      case K_END:
      case K_BACKREF:
        re->skip = false;
        break;
      default:
        if (re->e0[n] >= 0) work.push_back(re->e0[n]);
        if (re->e1[n] >= 0) work.push_back(re->e1[n]);
        break;
    }
  }
  re->mark.assign(nodes, 0);
  re->copy_needed.assign(nodes, -1);
  for (int n = 0; n < nodes; n++)
    if (re->type[n] == K_BACKREF) re->copied |= 1u << (re->arg[n] + 1);

  // The fixed closures, of at most kMaxFixedClosure nodes each, so that
  // their lists stay linear in the size of the graph.
  re->reached_start.assign(nodes + 1, 0);
  std::fill(seen.begin(), seen.end(), 0);
  std::vector<int> found, visited;
  for (int n = 0; n < nodes; n++) {
    re->reached_start[n] = static_cast<int>(re->reached.size());
    found.clear();
    visited.clear();
    bool fixed = true;
    work.assign(1, n);
    while (!work.empty() && fixed) {
      int x = work.back();
      work.pop_back();
      if (seen[x]) continue;
      seen[x] = 1;
      visited.push_back(x);
      if (visited.size() > kMaxFixedClosure) fixed = false;
      switch (re->type[x]) {
        case K_SET:
        case K_END:
          found.push_back(x);
          break;
        case K_ANCHOR:
        case K_BACKREF:
          fixed = false;
          break;
        default:
          if (re->e1[x] >= 0) work.push_back(re->e1[x]);
          work.push_back(re->e0[x]);
          break;
      }
    }
    for (int x : visited) seen[x] = 0;
    if (fixed)
      re->reached.insert(re->reached.end(), found.begin(), found.end());
    else
      re->reached_start[n] = -1 - re->reached_start[n];
  }
  re->reached_start[nodes] = static_cast<int>(re->reached.size());
}

// ---------------------------------------------------------------------------
// Searching.

/// The subject of a search.
struct subject {
  const unsigned char *s;
  long len;
  bool word(long i) const { return i >= 0 && i < len && is_word_byte(s[i]); }
  bool holds(unsigned a, long i) const {
    switch (a) {
      case A_LINE_FIRST:
        return i == 0 || s[i - 1] == '\n';
      case A_LINE_LAST:
        return i == len || s[i] == '\n';
      case A_BUF_FIRST:
        return i == 0;
      case A_BUF_LAST:
        return i == len;
      case A_WORD_FIRST:
        return !word(i - 1) && word(i);
      case A_WORD_LAST:
        return word(i - 1) && !word(i);
      case A_INSIDE_WORD:
        return word(i - 1) && word(i);
      default:
        return !word(i - 1) && !word(i);
    }
  }
};

bool test_bit(const uint64_t *bits, int n) { return (bits[n >> 6] >> (n & 63)) & 1; }
void set_bit(uint64_t *bits, int n) { bits[n >> 6] |= uint64_t{1} << (n & 63); }

/// The leftmost-longest match in the time of the subject times the graph:
/// the threads of all starts run side by side, and where two reach the
/// same node the one that started first wins, because from there on they
/// have the same future. For patterns without back-references. Returns
/// false when nothing matches; *work counts the steps.
bool leftmost_longest(regex *re, const subject &sub, long from, long *start, long *end,
                      long *work) {
  long best_s = -1, best_e = -1;
  auto &cur = re->cur, &nxt = re->nxt;
  auto &stack = re->stack;
  const uint8_t *type = re->type.data();
  uint32_t *mark = re->mark.data();
  // Adds the closure of node n, for a thread that started at st, at i.
  auto closure = [&](int n, long st, long i, std::vector<regex::thread> &out) {
    int from = re->reached_start[n];
    if (from >= 0) {
      int to = re->reached_start[n + 1];
      if (to < 0) to = -1 - to;
      for (int k = from; k < to; k++) {
        int x = re->reached[k];
        if (mark[x] == re->generation) continue;
        mark[x] = re->generation;
        ++*work;
        if (type[x] == K_SET) {
          out.push_back({x, st});
        } else if (best_s < 0 || st < best_s || (st == best_s && i > best_e)) {
          best_s = st;
          best_e = i;
        }
      }
      return;
    }
    stack.clear();
    stack.push_back(n);
    while (!stack.empty()) {
      int x = stack.back();
      stack.pop_back();
      if (mark[x] == re->generation) continue;
      mark[x] = re->generation;
      ++*work;
      switch (type[x]) {
        case K_SET:
          out.push_back({x, st});
          break;
        case K_END:
          if (best_s < 0 || st < best_s || (st == best_s && i > best_e)) {
            best_s = st;
            best_e = i;
          }
          break;
        case K_ANCHOR:
          if (sub.holds(re->arg[x], i)) stack.push_back(re->e0[x]);
          break;
        default:
          if (re->e1[x] >= 0) stack.push_back(re->e1[x]);
          stack.push_back(re->e0[x]);
          break;
      }
    }
  };
  auto can_start = [&](long i) { return !re->skip || (i < sub.len && re->first.has(sub.s[i])); };
  auto new_generation = [&]() {
    if (++re->generation == 0) {
      std::fill(re->mark.begin(), re->mark.end(), 0);
      re->generation = 1;
    }
  };

  long i = from;
  cur.clear();
  new_generation();
  if (can_start(i)) closure(re->init, i, i, cur);
  for (;;) {
    if (cur.empty()) {
      if (best_s >= 0 || i >= sub.len) break;
      // Nothing runs: go straight to the next byte a match can start with.
      i++;
      if (re->skip) {
        while (i < sub.len && !re->first.has(sub.s[i])) i++;
        if (i >= sub.len) break;
      }
      new_generation();
      closure(re->init, i, i, cur);
      continue;
    }
    if (i >= sub.len) break;
    unsigned c = sub.s[i];
    new_generation();
    nxt.clear();
    for (const regex::thread &t : cur) {
      if (best_s >= 0 && t.start > best_s) continue;
      int x = t.node;
      if (re->sets[re->set[x]].has(c)) closure(re->next[x], t.start, i + 1, nxt);
    }
    i++;
    if (best_s < 0 && can_start(i)) closure(re->init, i, i, nxt);
    cur.swap(nxt);
  }
  *start = best_s;
  *end = best_e;
  return best_s >= 0;
}

/// The registers as the walk keeps them: start and end of groups 0 to 9.
struct walk_regs {
  long so[regex_registers::kCount];
  long eo[regex_registers::kCount];
};

/// Records passing node n at idx in the registers: a group's start, or
/// its end. An empty pass through a repeated group after it has matched
/// once does not count: the registers go back to what they were after the
/// last non-empty pass, so that the groups inside it are undone as well.
void update_regs(const regex *re, int n, long idx, int count, walk_regs *pm, walk_regs *prev) {
  uint8_t type = re->type[n];
  if (type != K_OPEN && type != K_CLOSE) return;
  int g = re->arg[n] + 1;
  if (g >= count) return;
  if (type == K_OPEN) {
    pm->so[g] = idx;
    pm->eo[g] = -1;
  } else if (pm->so[g] < idx) {
    pm->eo[g] = idx;
    *prev = *pm;
  } else if (re->opt[n] && prev->so[g] != -1) {
    *pm = *prev;
  } else {
    pm->eo[g] = idx;
  }
}

/// Fills the node bit sets reach[i - s] (every node the graph can be in
/// at i, having started at s) for s <= i <= *last, and alive[i - s] (those
/// of them from which an end is still reachable: at the end position
/// itself when end_at >= 0, else wherever K_END is reached). Back-
/// references stand for any text of the bytes their group can match
/// (relaxed). *last comes down to the last
/// position the graph reaches.
void sift(regex *re, const subject &sub, long s, long *last_io, long end_at, bool anchors_at_end,
          long *work) {
  const int words = re->words;
  re->reach.assign(words, 0);
  auto &stack = re->stack;
  const uint8_t *type = re->type.data();
  auto closure = [&](int n, long i, uint64_t *bits) {
    stack.clear();
    stack.push_back(n);
    while (!stack.empty()) {
      int x = stack.back();
      stack.pop_back();
      if (test_bit(bits, x)) continue;
      set_bit(bits, x);
      ++*work;
      if (type[x] == K_SET || type[x] == K_END) continue;
      if (type[x] == K_ANCHOR && !sub.holds(re->arg[x], i)) continue;
      if (re->e0[x] >= 0) stack.push_back(re->e0[x]);
      if (re->e1[x] >= 0) stack.push_back(re->e1[x]);
    }
  };
  closure(re->init, s, &re->reach[0]);
  long last = *last_io;
  for (long i = s; i < last; i++) {
    re->reach.resize(re->reach.size() + words, 0);
    const uint64_t *here = &re->reach[(i - s) * words];
    uint64_t *there = &re->reach[(i + 1 - s) * words];
    unsigned c = sub.s[i];
    bool any = false;
    for (int w = 0; w < words; w++) {
      for (uint64_t bits = here[w]; bits != 0; bits &= bits - 1) {
        int x = w * 64 + __builtin_ctzll(bits);
        ++*work;
        if (type[x] == K_SET) {
          if (re->sets[re->set[x]].has(c)) closure(re->next[x], i + 1, there), any = true;
        } else if (type[x] == K_BACKREF && re->sets[re->set[x]].has(c)) {
          // A back-reference stands for any text of the bytes its group
          // can match.
          closure(x, i + 1, there);
          any = true;
        }
      }
    }
    if (!any) {
      // Nothing gets past byte i.
      re->reach.resize(re->reach.size() - words);
      last = i;
      break;
    }
  }
  *last_io = last;
  re->alive.assign(static_cast<size_t>(last - s + 1) * words, 0);
  for (long i = last; i >= s; i--) {
    const uint64_t *here = &re->reach[(i - s) * words];
    uint64_t *live = &re->alive[(i - s) * words];
    const uint64_t *after = i < last ? &re->alive[(i + 1 - s) * words] : nullptr;
    stack.clear();
    for (int w = 0; w < words; w++) {
      for (uint64_t bits = here[w]; bits != 0; bits &= bits - 1) {
        int x = w * 64 + __builtin_ctzll(bits);
        ++*work;
        bool seed = false;
        if (type[x] == K_END)
          seed = end_at < 0 || i == end_at;
        else if (after == nullptr)
          seed = false;
        else if (type[x] == K_SET)
          seed = re->sets[re->set[x]].has(sub.s[i]) && test_bit(after, re->next[x]);
        else if (type[x] == K_BACKREF)
          seed = re->sets[re->set[x]].has(sub.s[i]) && test_bit(after, x);
        if (seed) {
          set_bit(live, x);
          stack.push_back(x);
        }
      }
    }
    while (!stack.empty()) {
      int y = stack.back();
      stack.pop_back();
      for (int k = re->pred_start[y]; k < re->pred_start[y + 1]; k++) {
        int p = re->pred[k];
        if (!test_bit(here, p) || test_bit(live, p)) continue;
        if (type[p] == K_ANCHOR && (!sub.holds(re->arg[p], i) || (i == end_at && !anchors_at_end)))
          continue;
        ++*work;
        set_bit(live, p);
        stack.push_back(p);
      }
    }
  }
}

/// The registers of the match [s, e) of a pattern without back-references:
/// one walk from the start node along living nodes, taking at every fork
/// the lower-numbered way, except that a way already taken since the last
/// byte is left for the other one (so that a repetition of something empty
/// ends). Returns false when the walk finds no way on.
bool set_registers(regex *re, const subject &sub, long s, long e, int count, walk_regs *pm) {
  // The walk ends at the end node reached from the last byte without
  // passing an anchor when there is such a way, and only otherwise through
  // one.
  long work = 0;
  long last = e;
  sift(re, sub, s, &last, e, false, &work);
  if (!test_bit(&re->alive[0], re->init)) sift(re, sub, s, &last, e, true, &work);
  const int words = re->words;
  walk_regs prev = *pm;
  std::vector<int> &via = re->stack;  // epsilon nodes passed since the last byte
  via.clear();
  auto passed = [&](int n) {
    for (int v : via)
      if (v == n) return true;
    return false;
  };
  int node = re->init;
  long idx = s;
  long steps = 0;
  const long max_steps = (e - s + 2) * (static_cast<long>(re->type.size()) + 2) * 2;
  for (;;) {
    if (++steps > max_steps) return false;
    update_regs(re, node, idx, count, pm, &prev);
    if (idx == e && node == re->end) return true;
    const uint64_t *live = &re->alive[(idx - s) * words];
    uint8_t type = re->type[node];
    if (type == K_SET) {
      if (idx >= e) return false;
      idx++;
      via.clear();
      node = re->next[node];
      continue;
    }
    if (type == K_END) return false;
    if (!passed(node)) via.push_back(node);
    int dest = -1;
    int a = re->e0[node], b = re->e1[node];
    if (a >= 0 && test_bit(live, a)) dest = a;
    if (b >= 0 && test_bit(live, b)) {
      if (dest < 0)
        dest = b;
      else if (passed(dest))
        dest = b;
    }
    if (dest < 0) return false;
    node = dest;
  }
}

/// One entry of the backtracking walk's stack: a way not taken yet.
struct choice {
  long idx;
  int node;
  bool anchored;     // an anchor was passed since the last byte
  size_t via_start;  // its epsilon nodes passed: choice_via[via_start, via_start + via_count)
  size_t via_count;
  size_t regs_start;  // its registers and their copy: choice_regs[regs_start, + 4 * count)
};

/// The backtracking walk's stack may hold this many bytes before the search
/// gives up with REGEX_TOO_HARD, like a search past its work limit: each
/// entry holds two copies of the registers, so the stack grows faster than
/// the work done.
constexpr size_t kBackrefStackLimit = size_t{64} << 20;

/// The states a search with back-references has finished (see
/// backref_memo) may take this many bytes, counting each as its key and
/// kMemoEntryBytes more; past it, the walk goes on without remembering
/// more, which costs time but not correctness.
constexpr size_t kBackrefMemoBytes = size_t{32} << 20;
/// About what the table spends on an entry besides its key.
constexpr size_t kMemoEntryBytes = 64;

/// A search starts remembering states after this many steps: most
/// back-reference searches end sooner, and remembering would only slow
/// them down.
constexpr long kBackrefMemoAfter = 20000;

/// The longest walk that decides whether the registers' copy kept for
/// restoring is still needed after a node; a longer one counts as needed.
constexpr int kMaxCopyWalk = 256;

/// Whether the copy of the registers that an empty pass of a repeated group
/// restores (prev of update_regs) can still be read when the walk has just
/// consumed a byte and stands at node n. It cannot when every way on closes
/// a group around n before it opens any group: such a close is not empty
/// (its group opened before the byte), so it overwrites the copy first.
bool copy_needed(regex *re, int n, int count) {
  if (re->copy_needed[n] >= 0) return re->copy_needed[n] != 0;
  std::vector<int> work = {n};
  std::vector<int> seen;
  bool needed = false;
  while (!work.empty() && !needed) {
    int x = work.back();
    work.pop_back();
    bool again = false;
    for (int v : seen) again = again || v == x;
    if (again) continue;
    seen.push_back(x);
    if (static_cast<int>(seen.size()) > kMaxCopyWalk) needed = true;
    uint8_t type = re->type[x];
    bool counted = re->arg[x] + 1 < count;
    if (type == K_END || (type == K_CLOSE && counted)) continue;
    if (type == K_OPEN && counted) needed = true;
    if (type == K_SET || type == K_BACKREF) {
      work.push_back(re->next[x]);
      continue;
    }
    if (re->e0[x] >= 0) work.push_back(re->e0[x]);
    if (re->e1[x] >= 0) work.push_back(re->e1[x]);
  }
  re->copy_needed[n] = needed ? 1 : 0;
  return needed;
}

/// The states of the backtracking walk that it has finished, over all the
/// starts of one search. A state is taken right after a byte is consumed,
/// where the walk's future depends only on the node, the position and part
/// of the registers: the start and end of the groups that back-references
/// copy, which groups are unset, and the same of the copy kept for
/// restoring, when it can still be read (see copy_needed). Every other
/// register value is earlier than the position, so the walk compares it
/// only with later positions, with the same result.
struct backref_memo {
  uint32_t copied = 0;  // the groups back-references copy, bit g
  // A finished state: -1 when no way from it reaches the end (for any
  // start), else the start of the walk that finished it (from where it
  // cannot improve on what that walk found).
  std::unordered_map<std::string, long> done;
  size_t bytes = 0;  // the memory of done, as kBackrefMemoBytes counts it
};

/// The key of the state at node n and position idx in memo.
void memo_key(regex *re, const backref_memo &memo, int n, long idx, int count, const walk_regs &cur,
              const walk_regs &prev, std::string *key) {
  bool copy = copy_needed(re, n, count);
  long head[3] = {n, idx, 0};
  for (int g = 1; g < count; g++) {
    if (cur.so[g] < 0) head[2] |= 1L << g;
    if (copy && prev.so[g] < 0) head[2] |= 1L << (g + 16);
  }
  key->assign(reinterpret_cast<const char *>(head), sizeof head);
  for (int g = 1; g < count; g++) {
    if (!(memo.copied & (1u << g))) continue;
    long v[4] = {cur.so[g], cur.eo[g], copy ? prev.so[g] : -2, copy ? prev.eo[g] : -2};
    key->append(reinterpret_cast<const char *>(v), sizeof v);
  }
}

/// The match of a pattern with back-references that starts at s: the
/// longest, and of the longest the first in the walk's order of
/// preference, found by a walk that backtracks over an explicit stack.
/// As for the walk without back-references, a way that reaches the end
/// from the last byte without passing an anchor goes before one that
/// passes one. A state the walk has finished before (see backref_memo) is
/// not walked again. Returns 1 with *e and *pm set, 0 for none, -1 when
/// the work limit is reached.
int backtrack_at(regex *re, const subject &sub, long s, int count, long *e, walk_regs *pm,
                 long *work, backref_memo *memo) {
  // Where the graph is alive when back-references stand for any text.
  long last = sub.len;
  sift(re, sub, s, &last, -1, true, work);
  if (*work > kBackrefWorkLimit) return -1;
  const int words = re->words;
  if (!test_bit(&re->alive[0], re->init)) return 0;
  long max_end = -1;
  for (long i = last; i >= s; i--)
    if (test_bit(&re->reach[(i - s) * words], re->end)) {
      max_end = i;
      break;
    }

  std::vector<choice> stack;
  std::vector<int> choice_via;
  std::vector<long> choice_regs;
  std::vector<int> via;
  auto passed = [&](int n) {
    for (int v : via)
      if (v == n) return true;
    return false;
  };
  auto alive = [&](int n, long i) { return test_bit(&re->alive[(i - s) * words], n); };

  walk_regs cur;
  for (int g = 0; g < regex_registers::kCount; g++) cur.so[g] = cur.eo[g] = -1;
  cur.so[0] = s;
  walk_regs prev = cur;
  int node = re->init;
  long idx = s;
  bool anchored = false;
  bool found = false, found_anchored = false;
  long best_end = -1;
  walk_regs best;

  auto push = [&](int dest) {
    choice c{idx, dest, anchored, choice_via.size(), via.size(), choice_regs.size()};
    choice_via.insert(choice_via.end(), via.begin(), via.end());
    for (int g = 0; g < count; g++) {
      choice_regs.push_back(cur.so[g]);
      choice_regs.push_back(cur.eo[g]);
      choice_regs.push_back(prev.so[g]);
      choice_regs.push_back(prev.eo[g]);
    }
    stack.push_back(c);
    return (stack.size() * sizeof(choice) + choice_via.size() * sizeof(int) +
            choice_regs.size() * sizeof(long)) <= kBackrefStackLimit;
  };
  // The states entered and not finished yet, innermost last: a state is
  // finished when the walk takes back a choice made before it was entered.
  struct open_state {
    std::string key;
    size_t depth;  // the size of the stack when it was entered
    long ends;     // the ends reached before it was entered
  };
  std::vector<open_state> open;
  long ends = 0;  // the ends reached, and finished states known to reach one
  std::string key;
  auto finish = [&](long depth) {
    while (!open.empty() && static_cast<long>(open.back().depth) > depth) {
      open_state &o = open.back();
      auto it = memo->done.find(o.key);
      if (it != memo->done.end()) {
        it->second = o.ends == ends ? -1 : s;
      } else if (memo->bytes < kBackrefMemoBytes) {
        memo->bytes += o.key.size() + kMemoEntryBytes;
        memo->done.emplace(o.key, o.ends == ends ? -1 : s);
      }
      open.pop_back();
    }
  };
  // Whether the state just entered, after a byte, was finished before;
  // if not, it is entered.
  auto finished = [&]() {
    if (*work < kBackrefMemoAfter) return false;
    memo_key(re, *memo, node, idx, count, cur, prev, &key);
    // A look-up costs about as much as visiting a node per word of its key.
    *work += static_cast<long>(key.size() / sizeof(long));
    auto it = memo->done.find(key);
    if (it != memo->done.end() && (it->second < 0 || it->second == s)) {
      if (it->second >= 0) ends++;
      return true;
    }
    open.push_back({key, stack.size(), ends});
    return false;
  };
  auto pop = [&]() {
    finish(static_cast<long>(stack.size()) - 1);
    if (stack.empty()) return false;
    const choice &c = stack.back();
    idx = c.idx;
    node = c.node;
    anchored = c.anchored;
    via.assign(choice_via.begin() + static_cast<long>(c.via_start),
               choice_via.begin() + static_cast<long>(c.via_start + c.via_count));
    choice_via.resize(c.via_start);
    const long *r = &choice_regs[c.regs_start];
    for (int g = 0; g < count; g++, r += 4) {
      cur.so[g] = r[0];
      cur.eo[g] = r[1];
      prev.so[g] = r[2];
      prev.eo[g] = r[3];
    }
    choice_regs.resize(c.regs_start);
    stack.pop_back();
    return true;
  };

  for (;;) {
    if (++*work > kBackrefWorkLimit) return -1;
    update_regs(re, node, idx, count, &cur, &prev);
    uint8_t type = re->type[node];
    bool fail = false;
    if (type == K_END) {
      ends++;
      bool better = !found || idx > best_end || (idx == best_end && found_anchored && !anchored);
      if (better) {
        found = true;
        found_anchored = anchored;
        best_end = idx;
        best = cur;
        if (idx == max_end && !anchored) break;
      }
      fail = true;
    } else if (type == K_SET) {
      if (idx < sub.len && re->sets[re->set[node]].has(sub.s[idx]) &&
          alive(re->next[node], idx + 1)) {
        idx++;
        via.clear();
        anchored = false;
        node = re->next[node];
        fail = finished();
      } else {
        fail = true;
      }
    } else if (type == K_BACKREF) {
      int g = re->arg[node] + 1;
      if (cur.so[g] < 0 || cur.eo[g] < 0) {
        fail = true;
      } else {
        long n = cur.eo[g] - cur.so[g];
        if (n == 0) {
          // An empty back-reference passed twice without a byte between
          // is a loop.
          if (passed(node)) {
            fail = true;
          } else {
            via.push_back(node);
            if (alive(re->next[node], idx))
              node = re->next[node];
            else
              fail = true;
          }
        } else if (sub.len - idx >= n && memcmp(sub.s + cur.so[g], sub.s + idx, n) == 0 &&
                   alive(re->next[node], idx + n)) {
          idx += n;
          via.clear();
          anchored = false;
          node = re->next[node];
          fail = finished();
        } else {
          fail = true;
        }
      }
    } else {
      bool again = passed(node);
      if (!again) via.push_back(node);
      if (type == K_ANCHOR) anchored = true;
      int a = re->e0[node], b = re->e1[node];
      bool la = a >= 0 && alive(a, idx), lb = b >= 0 && alive(b, idx);
      int dest = -1;
      if (la && lb) {
        if (passed(a)) {
          dest = b;
        } else {
          if (!push(b)) return -1;
          dest = a;
        }
      } else if (la || lb) {
        dest = la ? a : b;
        // The only way on was taken before since the last byte: a loop.
        if (again && passed(dest)) dest = -1;
      }
      if (dest < 0)
        fail = true;
      else
        node = dest;
    }
    if (fail && !pop()) break;
  }
  if (!found) return 0;
  *e = best_end;
  *pm = best;
  pm->eo[0] = best_end;
  return 1;
}

}  // namespace

regex *regex_compile(std::string_view pattern, const char **error) {
  regex *re = new regex;
  parser p(pattern, re);
  int root = p.parse();
  if (root < 0) {
    *error = p.error();
    delete re;
    return nullptr;
  }
  build_graph(p.nodes(), root, re);
  return re;
}

void regex_free(regex *re) { delete re; }

size_t regex_groups(const regex *re) { return re->groups; }

long regex_search(regex *re, const char *text, size_t length, size_t from, regex_registers *regs) {
  subject sub{reinterpret_cast<const unsigned char *>(text), static_cast<long>(length)};
  const int count = static_cast<int>(
      re->groups + 1 < regex_registers::kCount ? re->groups + 1 : regex_registers::kCount);
  walk_regs pm;
  for (int g = 0; g < regex_registers::kCount; g++) pm.so[g] = pm.eo[g] = -1;
  long s, e;
  if (!re->backrefs) {
    long work = 0;
    if (!leftmost_longest(re, sub, static_cast<long>(from), &s, &e, &work)) return REGEX_NOMATCH;
    pm.so[0] = s;
    pm.eo[0] = e;
    if (regs != nullptr && re->groups > 0 && !set_registers(re, sub, s, e, count, &pm))
      return REGEX_NOMATCH;
  } else {
    long work = 0;
    bool found = false;
    backref_memo memo;
    memo.copied = re->copied;
    for (long start = static_cast<long>(from); start <= sub.len; start++) {
      if (re->skip && (start >= sub.len || !re->first.has(sub.s[start]))) continue;
      int r = backtrack_at(re, sub, start, count, &e, &pm, &work, &memo);
      if (r < 0) return REGEX_TOO_HARD;
      if (r > 0) {
        s = start;
        found = true;
        break;
      }
    }
    if (!found) return REGEX_NOMATCH;
  }
  if (regs != nullptr) {
    for (int g = 0; g < regex_registers::kCount; g++) {
      bool set = g < count && pm.so[g] >= 0 && pm.eo[g] >= pm.so[g];
      regs->start[g] = set ? pm.so[g] : -1;
      regs->end[g] = set ? pm.eo[g] : -1;
    }
  }
  return s;
}
