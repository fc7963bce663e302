#pragma once
// ISF documents: the JSON header of an ISF file (the first comment of the
// file) read with nlohmann-json, and the GLSL body that follows it.
//
// Header keys read: INPUTS (NAME, TYPE event, bool, long, float, point2D,
// color or image; LABEL, DEFAULT, MIN, MAX, VALUES, LABELS), PASSES (TARGET,
// PERSISTENT, FLOAT, WIDTH, HEIGHT), PERSISTENT_BUFFERS, IMPORTED (images
// beside the file), DESCRIPTION, CREDIT, CATEGORIES, ISFVSN. A key of the
// wrong type, an unknown input type, a size that does not parse or an
// imported image outside the file's folder make the file no ISF document.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zelo::isf {

enum class InputType { Event, Bool, Long, Float, Point2D, Color, Image };
const char* InputTypeName(InputType type);

struct InputDescription {
  std::string name;
  std::string label;
  InputType type = InputType::Float;
  // Up to four components (point2D two, color four); unused ones are 0.
  std::array<double, 4> defaultValue{};
  std::optional<std::array<double, 4>> minimum, maximum;
  std::vector<int64_t> values;      // long: the values offered
  std::vector<std::string> labels;  // long: their labels
};

// A pass size ("$WIDTH / 2", "max(64, $inputSize)"): numbers, variables
// written with "$" (WIDTH, HEIGHT and numeric inputs), + - * /, parentheses
// and floor, ceil, round, abs, sqrt, min, max, pow.
class SizeExpression {
 public:
  // Nothing (reason in error) for text that does not parse or names a
  // variable outside variables (given without "$").
  static std::optional<SizeExpression> parse(std::string_view text, const std::set<std::string>& variables,
                                             std::string* error);
  // NaN when the arithmetic does not give a number.
  double evaluate(const std::function<double(const std::string&)>& variable) const;
  const std::string& text() const { return text_; }

 private:
  struct Node {
    char op = 0;  // 'n' number, 'v' variable, 'f' function, '~' negation, or + - * /
    double number = 0;
    std::string name;
    std::vector<int> args;
  };
  double eval(int node, const std::function<double(const std::string&)>& variable) const;
  std::string text_;
  std::vector<Node> nodes_;
  int root_ = -1;
  friend struct ExpressionParser;
};

struct PassDescription {
  std::string target;  // empty: the pass draws into the output
  bool persistent = false;
  bool floatTarget = false;
  std::optional<SizeExpression> width, height;  // none: the render size
};

struct ImportedImage {
  std::string name;
  std::string path;  // absolute, inside the document's folder
};

class Document {
 public:
  // Nothing, with the reason in error, when the file is missing, unreadable,
  // too large or not an ISF document.
  static std::shared_ptr<const Document> fromFile(const std::string& path, std::string* error);
  // The same for text; imported images are looked up in folder.
  static std::shared_ptr<const Document> fromText(const std::string& text, const std::string& path,
                                                  std::string* error);

  const std::string& path() const { return path_; }
  const std::string& description() const { return description_; }
  const std::string& credit() const { return credit_; }
  const std::vector<std::string>& categories() const { return categories_; }
  const std::vector<InputDescription>& inputs() const { return inputs_; }
  const InputDescription* input(std::string_view name) const;
  // At least one pass: a file without PASSES has one pass into the output.
  const std::vector<PassDescription>& passes() const { return passes_; }
  const std::vector<ImportedImage>& imported() const { return imported_; }
  // The GLSL after the header, and the file line it starts on (from 1).
  const std::string& body() const { return body_; }
  int bodyLine() const { return bodyLine_; }

 private:
  Document() = default;
  std::string path_, description_, credit_;
  std::vector<std::string> categories_;
  std::vector<InputDescription> inputs_;
  std::vector<PassDescription> passes_;
  std::vector<ImportedImage> imported_;
  std::string body_;
  int bodyLine_ = 1;
};

// True for a GLSL identifier that is not reserved for the ISF built-ins or GL.
bool IsUsableName(std::string_view name);

}  // namespace zelo::isf
