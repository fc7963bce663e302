/*
 * Turns the text of an ISF shader into a Document: the JSON header in its first comment becomes
 * typed inputs, imported images and render passes, and the text behind that comment is kept as the
 * shader body. Pass sizes are parsed once into trees of nodes held in a flat list, and evaluated
 * later with the caller's variable values. The header sections are read in a fixed order, because
 * pass targets are checked against inputs and images, and size expressions may name only known
 * inputs. The first problem ends the load with a null document and a message for the caller.
 */
#include "platform/isf/ISFDocument.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/AtomicFile.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace zelo::isf {

namespace {

// ISF files are small text files; anything larger is not one.
constexpr std::uintmax_t kMaxDocumentBytes = 16u << 20;

// Names the translation declares itself.
const std::set<std::string, std::less<>> kReservedNames = {
    "TIME",          "TIMEDELTA",     "RENDERSIZE", "PASSINDEX", "FRAMEINDEX", "DATE", "isf_FragNormCoord",
    "isf_FragCoord", "isf_FragColor", "isf_main",   "main"};

// Returns false so that a reader can fail in one statement. Functions returning a pointer write
// "return fail(...), nullptr", where the comma operator discards the false. A null error pointer
// means the caller wants no message.
bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

}  // namespace

// The spellings are the ones readInput accepts as TYPE, so a new type has to be added in both
// places. The switch has no default, which lets the compiler warn about an enumerator left out;
// the "?" covers values outside the enum.
const char* InputTypeName(InputType type) {
  switch (type) {
    case InputType::Event:
      return "event";
    case InputType::Bool:
      return "bool";
    case InputType::Long:
      return "long";
    case InputType::Float:
      return "float";
    case InputType::Point2D:
      return "point2D";
    case InputType::Color:
      return "color";
    case InputType::Image:
      return "image";
  }
  return "?";
}

// Accepts 1 to 64 letters, digits and underscores, not starting with a digit. Inputs, imported
// images and pass targets all go through this check.
bool IsUsableName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  // The cast matters: isalpha and isalnum are undefined for negative values, which a plain char
  // holds for bytes above 127 where char is signed.
  if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  // GLSL reserves names that start with gl_ or contain a double underscore.
  if (name.starts_with("gl_") || name.starts_with("isf_") || name.find("__") != std::string_view::npos)
    return false;
  return !kReservedNames.contains(name);
}

// ---- size expressions

struct ExpressionParser {
  // A view of the caller's text, which has to outlive the parser.
  std::string_view s;
  // Index of the next unread character. It moves only forward.
  size_t at = 0;
  const std::set<std::string>& variables;
  // Receives the nodes while parsing runs. Nodes of a failed parse stay in it, so parse drops the
  // whole object then.
  SizeExpression& out;
  // Describes the first failure. Each level hands a -1 straight up without parsing on, so no later
  // message replaces it.
  std::string error;

  void skip() {
    while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
  }
  // Skips white space first, even when c does not follow, and consumes c only on a match. After a
  // false result, at stands on a non-space character or at the end.
  bool eat(char c) {
    skip();
    if (at < s.size() && s[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  // Nodes refer to each other by index, which stays valid while the vector grows and when the
  // expression is copied. Operands are added before the node using them, so a node's arguments
  // have smaller indices than its own.
  int add(SizeExpression::Node n) {
    out.nodes_.push_back(std::move(n));
    return static_cast<int>(out.nodes_.size()) - 1;
  }
  // The order of a and b is kept, as subtraction and division depend on it.
  int binary(char op, int a, int b) {
    SizeExpression::Node n;
    n.op = op;
    n.args = {a, b};
    return add(std::move(n));
  }
  // Depth bound: expressions from files must not exhaust the stack.
  int depth = 0;

  // Terms joined by + and -, folded from the left: 10 - 4 - 3 becomes (10 - 4) - 3, which is 3.
  // Returns the index of the top node, or -1 with error set.
  int expression() {
    // The outermost expression counts as one, so 63 nested parentheses pass and the 64th is
    // refused. Function arguments count in the same way.
    if (++depth > 64) {
      error = "expression nested too deeply";
      return -1;
    }
    int left = term();
    while (left >= 0) {
      if (eat('+')) {
        const int r = term();
        left = r < 0 ? -1 : binary('+', left, r);
      } else if (eat('-')) {
        const int r = term();
        left = r < 0 ? -1 : binary('-', left, r);
      } else {
        break;
      }
    }
    // Leaving a level gives it back, so expressions side by side, as in max(1, 2) + max(3, 4), do
    // not add up.
    --depth;
    return left;
  }
  // Factors joined by * and /, also folded from the left. Taking them here, below expression,
  // gives them precedence: in 2 + 3 * 4 the second term is all of 3 * 4, so the result is 14.
  int term() {
    int left = factor();
    while (left >= 0) {
      if (eat('*')) {
        const int r = factor();
        left = r < 0 ? -1 : binary('*', left, r);
      } else if (eat('/')) {
        const int r = factor();
        left = r < 0 ? -1 : binary('/', left, r);
      } else {
        break;
      }
    }
    return left;
  }
  // One operand: a signed factor, a parenthesised expression, a number, a $variable or a function
  // call. A sign belongs to the factor behind it, so -2 * 3 is (-2) * 3.
  int factor() {
    skip();
    if (at >= s.size()) {
      error = "expression ends early";
      return -1;
    }
    if (eat('-')) {
      const int a = factor();
      if (a < 0) return -1;
      SizeExpression::Node n;
      // Negation has its own code, since '-' already stands for the subtraction of two arguments.
      n.op = '~';
      n.args = {a};
      return add(std::move(n));
    }
    if (eat('+')) return factor();
    if (eat('(')) {
      const int e = expression();
      if (e < 0) return -1;
      if (!eat(')')) {
        error = "')' missing";
        return -1;
      }
      return e;
    }
    const char c = s[at];
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      // The scan is loose on purpose of length only; strtod below decides whether the piece is a
      // number. For 1.2.3 it stops at the second dot, and for 1e at the e, so both are refused as
      // bad numbers.
      size_t end = at;
      while (end < s.size() && (std::isdigit(static_cast<unsigned char>(s[end])) || s[end] == '.')) ++end;
      if (end < s.size() && (s[end] == 'e' || s[end] == 'E')) {
        ++end;
        if (end < s.size() && (s[end] == '+' || s[end] == '-')) ++end;
        while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
      }
      // The copy gives strtod the terminating zero that a string_view does not promise.
      const std::string text(s.substr(at, end - at));
      char* stop = nullptr;
      const double v = std::strtod(text.c_str(), &stop);
      if (!stop || *stop) {
        error = "bad number '" + text + "'";
        return -1;
      }
      at = end;
      SizeExpression::Node n;
      n.op = 'n';
      n.number = v;
      return add(std::move(n));
    }
    // The dollar sign alone tells variables from functions: $WIDTH is looked up as a variable,
    // while a bare WIDTH is reported as an unknown function.
    const bool variable = c == '$';
    if (variable) ++at;
    size_t end = at;
    while (end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '_')) ++end;
    if (end == at) {
      error = std::string("unexpected '") + s[at] + "'";
      return -1;
    }
    const std::string name(s.substr(at, end - at));
    at = end;
    SizeExpression::Node n;
    n.name = name;
    if (variable) {
      // Checking names here reports a misspelt variable when the document is loaded, not when a
      // size is first evaluated.
      if (!variables.contains(name)) {
        error = "unknown variable $" + name;
        return -1;
      }
      n.op = 'v';
      return add(std::move(n));
    }
    // Each function with its number of arguments. Keep the names in step with eval, which returns
    // NAN for a function it does not know.
    static const std::map<std::string, int> kFunctions = {
        {"floor", 1}, {"ceil", 1}, {"round", 1}, {"abs", 1}, {"sqrt", 1}, {"min", 2}, {"max", 2}, {"pow", 2}};
    const auto f = kFunctions.find(name);
    if (f == kFunctions.end()) {
      error = "unknown function '" + name + "'";
      return -1;
    }
    if (!eat('(')) {
      error = "'(' missing after " + name;
      return -1;
    }
    n.op = 'f';
    // Too few arguments fail at the missing comma: min(1) gives "min takes 2 arguments". Too many
    // fail at the closing parenthesis, as in floor(1, 2).
    for (int i = 0; i < f->second; ++i) {
      if (i > 0 && !eat(',')) {
        error = name + " takes " + std::to_string(f->second) + " arguments";
        return -1;
      }
      const int a = expression();
      if (a < 0) return -1;
      n.args.push_back(a);
    }
    if (!eat(')')) {
      error = "')' missing after the arguments of " + name;
      return -1;
    }
    return add(std::move(n));
  }
};

// Succeeds only if the whole text is one expression. On success the nodes, the root index and the
// original text are returned together; otherwise nullopt, with the reason in error if the caller
// passed one.
std::optional<SizeExpression> SizeExpression::parse(std::string_view text, const std::set<std::string>& vars,
                                                    std::string* error) {
  SizeExpression e;
  e.text_ = std::string(text);
  ExpressionParser p{text, 0, vars, e, {}};
  e.root_ = p.expression();
  // Trailing white space is allowed, but anything after it is not: "2 3" parses the 2 and is then
  // refused for the remaining '3'.
  p.skip();
  if (e.root_ >= 0 && p.at != text.size()) {
    p.error = "unexpected text '" + std::string(text.substr(p.at)) + "'";
    e.root_ = -1;
  }
  if (e.root_ < 0) {
    if (error) *error = p.error;
    return std::nullopt;
  }
  return e;
}

// The variable function is called with the name without its dollar sign, once for each place the
// name occurs.
double SizeExpression::evaluate(const std::function<double(const std::string&)>& variable) const {
  return root_ < 0 ? NAN : eval(root_, variable);
}

// Walks the tree from node i downwards, computing arguments on demand through arg. Nothing is
// cached and the nodes are not changed, so one expression can be evaluated repeatedly with
// different values.
double SizeExpression::eval(int i, const std::function<double(const std::string&)>& variable) const {
  const Node& n = nodes_[static_cast<size_t>(i)];
  auto arg = [&](size_t k) { return eval(n.args[k], variable); };
  switch (n.op) {
    case 'n':
      return n.number;
    case 'v':
      // Without a variable function the value is NAN, which carries through arithmetic.
      return variable ? variable(n.name) : NAN;
    case '~':
      return -arg(0);
    case '+':
      return arg(0) + arg(1);
    case '-':
      return arg(0) - arg(1);
    case '*':
      return arg(0) * arg(1);
    case '/':
      return arg(0) / arg(1);
    case 'f':
      if (n.name == "floor") return std::floor(arg(0));
      if (n.name == "ceil") return std::ceil(arg(0));
      // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
      if (n.name == "round") return std::round(arg(0));
      if (n.name == "abs") return std::fabs(arg(0));
      if (n.name == "sqrt") return std::sqrt(arg(0));
      // fmin and fmax ignore a NAN if the other argument is a number, so min($x, 100) gives 100
      // when $x is NAN.
      if (n.name == "min") return std::fmin(arg(0), arg(1));
      if (n.name == "max") return std::fmax(arg(0), arg(1));
      if (n.name == "pow") return std::pow(arg(0), arg(1));
      return NAN;
    default:
      return NAN;
  }
}

// ---- the header

namespace {

// Reads the parts of the header for fromText. Its readers return false once the message is written
// to error, and the messages carry the JSON place, such as "INPUTS[2].TYPE is not a text".
struct HeaderReader {
  std::string* error;
  std::string folder;

  bool mistyped(const std::string& where, const char* expected) {
    return fail(error, where + " is not " + expected);
  }

  // A number, or a boolean as 0/1.
  static std::optional<double> number(const json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    return std::nullopt;
  }

  // Fills as many elements of out as the type has numbers and leaves the rest alone, so the
  // caller's initial values remain there. in.type must already be set.
  bool readValue(const json& v, const InputDescription& in, const std::string& where,
                 std::array<double, 4>* out) {
    switch (in.type) {
      case InputType::Event:
      case InputType::Bool:
      case InputType::Long:
      case InputType::Float: {
        const auto n = number(v);
        if (!n) return mistyped(where, "a number");
        (*out)[0] = *n;
        return true;
      }
      case InputType::Point2D:
      case InputType::Color: {
        const size_t need = in.type == InputType::Point2D ? 2 : 4;
        // A point needs exactly two numbers; a colour takes three or four.
        if (!v.is_array() || v.size() < (need == 4 ? 3 : 2) || v.size() > need)
          return mistyped(where, need == 2 ? "an array of two numbers" : "an array of four numbers");
        for (size_t i = 0; i < v.size(); ++i) {
          const auto n = number(v[i]);
          if (!n) return mistyped(where, "an array of numbers");
          (*out)[i] = *n;
        }
        // A colour without alpha is opaque: [1, 0.5, 0] becomes 1, 0.5, 0, 1.
        if (in.type == InputType::Color && v.size() == 3) (*out)[3] = 1.0;
        return true;
      }
      // Images have no numeric value, so whatever DEFAULT, MIN or MAX holds for one is accepted
      // and ignored.
      case InputType::Image:
        return true;
    }
    return true;
  }

  // Builds the input locally and appends it only after all its keys were read. TYPE has to be read
  // before DEFAULT, MIN and MAX, as it decides the shape of their values.
  bool readInput(const json& j, size_t index, std::vector<InputDescription>* inputs) {
    const std::string where = "INPUTS[" + std::to_string(index) + "]";
    if (!j.is_object()) return mistyped(where, "an object");
    InputDescription in;
    const auto name = j.find("NAME");
    if (name == j.end() || !name->is_string()) return mistyped(where + ".NAME", "a text");
    in.name = name->get<std::string>();
    if (!IsUsableName(in.name)) return fail(error, where + ".NAME '" + in.name + "' is not a usable name");
    for (const InputDescription& other : *inputs)
      if (other.name == in.name) return fail(error, "input '" + in.name + "' is declared twice");
    const auto type = j.find("TYPE");
    if (type == j.end() || !type->is_string()) return mistyped(where + ".TYPE", "a text");
    static const std::map<std::string, InputType> kTypes = {
        {"event", InputType::Event}, {"bool", InputType::Bool},       {"long", InputType::Long},
        {"float", InputType::Float}, {"point2D", InputType::Point2D}, {"color", InputType::Color},
        {"image", InputType::Image}};
    const auto t = kTypes.find(type->get<std::string>());
    if (t == kTypes.end())
      return fail(error, "input '" + in.name + "' has the unknown TYPE '" + type->get<std::string>() + "'");
    in.type = t->second;
    // A colour defaults to opaque black. This has to come before DEFAULT is read, or it would
    // overwrite the value from the file.
    if (in.type == InputType::Color) in.defaultValue = {0, 0, 0, 1};
    if (const auto label = j.find("LABEL"); label != j.end()) {
      if (!label->is_string()) return mistyped(where + ".LABEL", "a text");
      in.label = label->get<std::string>();
    }
    if (const auto d = j.find("DEFAULT"); d != j.end() && !d->is_null())
      if (!readValue(*d, in, where + ".DEFAULT", &in.defaultValue)) return false;
    for (const char* key : {"MIN", "MAX"}) {
      const auto m = j.find(key);
      // A null MIN or MAX counts as absent, as it does for DEFAULT. LABEL, VALUES and LABELS are
      // refused when null.
      if (m == j.end() || m->is_null()) continue;
      std::array<double, 4> v{};
      if (!readValue(*m, in, where + "." + key, &v)) return false;
      (std::string(key) == "MIN" ? in.minimum : in.maximum) = v;
    }
    if (const auto values = j.find("VALUES"); values != j.end()) {
      if (!values->is_array()) return mistyped(where + ".VALUES", "an array");
      for (const json& v : *values) {
        if (!v.is_number()) return mistyped(where + ".VALUES", "an array of numbers");
        // A fractional entry passes the number test and loses its fraction here: 2.7 becomes 2.
        in.values.push_back(v.get<int64_t>());
      }
    }
    if (const auto labels = j.find("LABELS"); labels != j.end()) {
      if (!labels->is_array()) return mistyped(where + ".LABELS", "an array");
      for (const json& v : *labels) {
        if (!v.is_string()) return mistyped(where + ".LABELS", "an array of texts");
        in.labels.push_back(v.get<std::string>());
      }
    }
    inputs->push_back(std::move(in));
    return true;
  }

  // A size: a number or an expression text.
  bool readSize(const json& v, const std::string& where, const std::set<std::string>& vars,
                std::optional<SizeExpression>* out) {
    // A plain number is turned into text so that both forms end up as a SizeExpression. The parser
    // reads what dump writes, including a leading minus and exponents such as 1e+21.
    std::string text;
    if (v.is_number())
      text = v.dump();
    else if (v.is_string())
      text = v.get<std::string>();
    else
      return mistyped(where, "a number or an expression");
    std::string why;
    *out = SizeExpression::parse(text, vars, &why);
    if (!*out) return fail(error, where + " '" + text + "' does not evaluate: " + why);
    return true;
  }

  // Reads the several ways headers write a flag. The texts are matched exactly, so "True" gives
  // nullopt, and it is up to the caller whether that is an error.
  static std::optional<bool> flag(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) {
      const std::string s = v.get<std::string>();
      if (s == "true" || s == "YES" || s == "1") return true;
      if (s == "false" || s == "NO" || s == "0") return false;
    }
    return std::nullopt;
  }

  // PATH is taken relative to the document's folder and must name an existing regular file below
  // it. The entry keeps the resolved path, not the text from the header.
  bool readImported(const std::string& name, const json& spec, std::vector<ImportedImage>* out) {
    const std::string where = "IMPORTED '" + name + "'";
    if (!IsUsableName(name)) return fail(error, where + " is not a usable name");
    if (!spec.is_object()) return mistyped(where, "an object");
    const auto path = spec.find("PATH");
    if (path == spec.end() || !path->is_string()) return mistyped(where + ".PATH", "a text");
    const std::string rel = path->get<std::string>();
    std::error_code ec;
    // Both paths are resolved, with links and ".." removed, before they are compared. A comparison
    // of the raw texts would miss a link that leads out of the folder.
    const fs::path base = fs::weakly_canonical(folder, ec);
    const fs::path file = fs::weakly_canonical(fs::path(folder) / rel, ec);
    if (ec || rel.empty() || fs::path(rel).is_absolute())
      return fail(error, where + ": '" + rel + "' is outside the file's folder");
    // For the folder /a/b, the file /a/b/img/x.png gives img/x.png, while /a/x.png gives ../x.png
    // and is refused. Only the first path element is compared, so a folder named "..img" is still
    // allowed. An empty result means the paths have no common root.
    const auto rest = file.lexically_relative(base);
    if (rest.empty() || *rest.begin() == "..")
      return fail(error, where + ": '" + rel + "' is outside the file's folder");
    if (!fs::is_regular_file(file, ec)) return fail(error, where + ": no image at '" + rel + "'");
    for (const ImportedImage& i : *out)
      if (i.name == name) return fail(error, where + " is declared twice");
    out->push_back({name, file.string()});
    return true;
  }
};

}  // namespace

// The pointer refers to an element of inputs_, so it must not be used after the document is gone.
// Null means no input has that name.
const InputDescription* Document::input(std::string_view name) const {
  for (const InputDescription& in : inputs_)
    if (in.name == name) return &in;
  return nullptr;
}

std::shared_ptr<const Document> Document::fromFile(const std::string& path, std::string* error) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return fail(error, "no such file"), nullptr;
  if (!fs::is_regular_file(status)) return fail(error, "not a file"), nullptr;
  // The size is tested before reading, so an oversized file is never loaded into memory. Exactly
  // 16 MiB, 16,777,216 bytes, still passes.
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kMaxDocumentBytes) return fail(error, "file too large"), nullptr;
  std::string why;
  const auto bytes = readFileBytes(path, &why);
  if (!bytes) return fail(error, "cannot read the file: " + why), nullptr;
  return fromText(std::string(bytes->begin(), bytes->end()), path, error);
}

// The path is not opened here; it is stored and its parent folder is where imported images are
// looked up.
std::shared_ptr<const Document> Document::fromText(const std::string& text, const std::string& path,
                                                   std::string* error) {
  // The header is the JSON object inside the file's first comment.
  const size_t open = text.find("/*");
  const size_t close = open == std::string::npos ? open : text.find("*/", open + 2);
  if (close == std::string::npos) return fail(error, "no ISF header comment"), nullptr;
  // With exceptions switched off, invalid JSON comes back as a discarded value, which the next
  // test catches.
  const json header = json::parse(text.begin() + static_cast<std::ptrdiff_t>(open + 2),
                                  text.begin() + static_cast<std::ptrdiff_t>(close), nullptr, false);
  if (header.is_discarded() || !header.is_object())
    return fail(error, "the header is not a JSON object"), nullptr;

  std::shared_ptr<Document> d(new Document());
  d->path_ = path;
  HeaderReader r{error, fs::path(path).parent_path().string()};
  // An absent or null key counts as success and leaves out unchanged; only a value of another type
  // fails.
  auto text_of = [&](const char* key, std::string* out) {
    const auto v = header.find(key);
    if (v == header.end() || v->is_null()) return true;
    if (!v->is_string()) return r.mistyped(key, "a text");
    *out = v->get<std::string>();
    return true;
  };
  std::string version;
  if (!text_of("DESCRIPTION", &d->description_) || !text_of("CREDIT", &d->credit_) ||
      !text_of("ISFVSN", &version))
    return nullptr;
  if (const auto c = header.find("CATEGORIES"); c != header.end() && !c->is_null()) {
    if (!c->is_array()) return r.mistyped("CATEGORIES", "an array"), nullptr;
    for (const json& v : *c) {
      if (!v.is_string()) return r.mistyped("CATEGORIES", "an array of texts"), nullptr;
      d->categories_.push_back(v.get<std::string>());
    }
  }
  if (const auto in = header.find("INPUTS"); in != header.end() && !in->is_null()) {
    if (!in->is_array()) return r.mistyped("INPUTS", "an array"), nullptr;
    for (size_t i = 0; i < in->size(); ++i)
      if (!r.readInput((*in)[i], i, &d->inputs_)) return nullptr;
  }
  // Two layouts are accepted: an object whose keys are the names, or an array of objects that each
  // carry a NAME.
  if (const auto im = header.find("IMPORTED"); im != header.end() && !im->is_null()) {
    if (im->is_object()) {
      for (auto it = im->begin(); it != im->end(); ++it)
        if (!r.readImported(it.key(), it.value(), &d->imported_)) return nullptr;
    } else if (im->is_array()) {
      for (const json& spec : *im) {
        const auto name = spec.is_object() ? spec.find("NAME") : spec.end();
        if (!spec.is_object() || name == spec.end() || !name->is_string())
          return r.mistyped("IMPORTED[].NAME", "a text"), nullptr;
        if (!r.readImported(name->get<std::string>(), spec, &d->imported_)) return nullptr;
      }
    } else {
      return r.mistyped("IMPORTED", "an object or an array"), nullptr;
    }
  }
  // A pass target may not share its name with an input or an imported image. Other passes are left
  // out of the search, because several passes may draw to one target.
  auto taken = [&](const std::string& name) {
    if (d->input(name)) return true;
    for (const ImportedImage& i : d->imported_)
      if (i.name == name) return true;
    return false;
  };

  // Variables a size may use: the two dimensions and the inputs that are a single number. Points
  // and colours hold several numbers and images none, so they are not offered.
  std::set<std::string> vars = {"WIDTH", "HEIGHT"};
  for (const InputDescription& in : d->inputs_)
    if (in.type != InputType::Image && in.type != InputType::Point2D && in.type != InputType::Color)
      vars.insert(in.name);
  // Old-style declarations of persistent targets, with their own sizes.
  std::map<std::string, json> persistentBuffers;
  if (const auto pb = header.find("PERSISTENT_BUFFERS"); pb != header.end() && !pb->is_null()) {
    if (pb->is_array()) {
      for (const json& v : *pb) {
        if (!v.is_string()) return r.mistyped("PERSISTENT_BUFFERS", "an array of texts"), nullptr;
        // The array form gives names only. An empty object lets the pass loop look for FLOAT and
        // sizes in it as in the object form, and find nothing.
        persistentBuffers[v.get<std::string>()] = json::object();
      }
    } else if (pb->is_object()) {
      for (auto it = pb->begin(); it != pb->end(); ++it) {
        if (!it.value().is_object())
          return r.mistyped("PERSISTENT_BUFFERS." + it.key(), "an object"), nullptr;
        persistentBuffers[it.key()] = it.value();
      }
    } else {
      return r.mistyped("PERSISTENT_BUFFERS", "an array or an object"), nullptr;
    }
  }
  if (const auto ps = header.find("PASSES"); ps != header.end() && !ps->is_null()) {
    if (!ps->is_array()) return r.mistyped("PASSES", "an array"), nullptr;
    for (size_t i = 0; i < ps->size(); ++i) {
      const json& j = (*ps)[i];
      const std::string where = "PASSES[" + std::to_string(i) + "]";
      if (!j.is_object()) return r.mistyped(where, "an object"), nullptr;
      PassDescription p;
      // Without a TARGET the name stays empty. An empty text is refused, as it is not a usable
      // name.
      if (const auto t = j.find("TARGET"); t != j.end() && !t->is_null()) {
        if (!t->is_string()) return r.mistyped(where + ".TARGET", "a text"), nullptr;
        p.target = t->get<std::string>();
        if (!IsUsableName(p.target) || taken(p.target))
          return fail(error, where + ".TARGET '" + p.target + "' is not a usable name"), nullptr;
      }
      for (const char* key : {"PERSISTENT", "FLOAT"}) {
        const auto v = j.find(key);
        if (v == j.end() || v->is_null()) continue;
        const auto f = HeaderReader::flag(*v);
        if (!f) return r.mistyped(where + "." + key, "true or false"), nullptr;
        (std::string(key) == "PERSISTENT" ? p.persistent : p.floatTarget) = *f;
      }
      // Points to the object WIDTH and HEIGHT are read from: the pass itself, unless an old-style
      // buffer declaration takes over below.
      const json* sizes = &j;
      if (!p.target.empty() && persistentBuffers.contains(p.target)) {
        // Being listed in PERSISTENT_BUFFERS outweighs a PERSISTENT of false in the pass. A FLOAT
        // given there replaces the pass's own too, and counts as false if it cannot be read as a
        // flag.
        p.persistent = true;
        const json& pbSpec = persistentBuffers[p.target];
        if (const auto f = pbSpec.find("FLOAT"); f != pbSpec.end())
          p.floatTarget = HeaderReader::flag(*f).value_or(false);
        // The two sources are not mixed: if the pass has a WIDTH and only the buffer a HEIGHT, the
        // height stays unset. A key that is present but null in the pass also keeps the buffer's
        // sizes out.
        if (!j.contains("WIDTH") && !j.contains("HEIGHT")) sizes = &pbSpec;
      }
      for (const char* key : {"WIDTH", "HEIGHT"}) {
        const auto v = sizes->find(key);
        if (v == sizes->end() || v->is_null()) continue;
        if (!r.readSize(*v, where + "." + key, vars, std::string(key) == "WIDTH" ? &p.width : &p.height))
          return nullptr;
      }
      d->passes_.push_back(std::move(p));
    }
  }
  // A header without passes means one pass with default settings, so a loaded document has at
  // least one.
  if (d->passes_.empty()) d->passes_.emplace_back();
  // This has to wait until the passes are known, including the default one, whose empty target
  // matches no ordinary buffer name.
  for (const auto& [name, spec] : persistentBuffers) {
    bool targeted = false;
    for (const PassDescription& p : d->passes_) targeted |= p.target == name;
    if (!targeted)
      return fail(error, "PERSISTENT_BUFFERS names '" + name + "', which no pass targets"), nullptr;
  }
  // A target named twice is one buffer drawn by several passes; its kind must agree.
  for (size_t i = 0; i < d->passes_.size(); ++i)
    for (size_t k = 0; k < i; ++k)
      if (!d->passes_[i].target.empty() && d->passes_[i].target == d->passes_[k].target &&
          (d->passes_[i].persistent != d->passes_[k].persistent ||
           d->passes_[i].floatTarget != d->passes_[k].floatTarget))
        return fail(error, "target '" + d->passes_[i].target + "' is declared twice differently"), nullptr;

  d->body_ = text.substr(close + 2);
  // The line of the file on which the body starts, counted from 1. With two line breaks up to the
  // end of the comment it is 3, even if the body's first character is itself a line break.
  d->bodyLine_ = 1 + static_cast<int>(std::count(
                         text.begin(), text.begin() + static_cast<std::ptrdiff_t>(close + 2), '\n'));
  return d;
}

}  // namespace zelo::isf
