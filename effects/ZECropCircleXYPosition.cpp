// ZECropCircleXYPosition: the circular crop, centred or placed at (inputXPosition,
// inputYPosition), normal or reversed, with the aspect of the picture or inputAspect.
#include "effects/ZeloEffectsSupport.h"

using namespace zefx;

namespace {

constexpr const char* kClassName = "ZECropCircleXYPosition";
constexpr const char* kLibrary = "ZE_CropCircleXYPositionFilterKernel";
constexpr const char* kNames[] = {"ZE_CropCircleXYPosition_cropCircleXY",
                                  "ZE_CropCircleXYPosition_cropCircleXYReverse"};
constexpr int kCount = 2;

ZeloEffectsKernelCache cropCircleXYKernel;

class ZECropCircleXYPosition : public ZeloEffectsFilter {
 public:
  ZECropCircleXYPosition()
      : kernels_(cachedKernelArray(cropCircleXYKernel, kClassName, kLibrary, kNames, kCount)) {}

  Attributes customAttributes() const override {
    // The table comes from a shared helper, so the keys read below have to stay in step with the
    // ones it defines.
    static const Attributes table = positionedCropAttributes();
    return table;
  }

  Image outputImage() override {
    const float A = pictureAspect(*this);
    const double X = floatIn(*this, "inputXPosition") + kPositionOffset;
    const double Y = floatIn(*this, "inputYPosition") + kPositionOffset;
    const float P = floatIn(*this, "inputAspect");
    // These starting values are case 0: centred, picture aspect, normal kernel. The centre's x is
    // scaled by the aspect and its y is not, so an aspect of 1.5 puts the middle at (0.75, 0.5).
    Vec centre{0.5f * A, 0.5f};
    float aspect = A;
    int kernel = 0;
    const int c = positionCase(*this);
    // Odd cases take the reversed kernel. Cases 0 and 1 ignore the position, 2 and 3 use it with
    // the picture's aspect, 4 and 5 use it with inputAspect.
    switch (c) {
      case 0:
        break;
      case 1:
        kernel = 1;
        break;
      case 2:
      case 3:
        // With A at 1.5 and X at 0.25 the centre's x is 0.375; X and Y at 0.5 give the same centre
        // as case 0.
        centre = Vec{float(double(A) * X), float(Y)};
        kernel = c == 3;
        break;
      case 4:
      case 5:
        centre = Vec{float(double(P) * X), float(Y)};
        // The aspect must change together with the centre, whose x was just scaled by P.
        aspect = P;
        kernel = c == 5;
        break;
      default:
        centre = Vec{1, 1};
        break;
    }
    return kernelOverInput(
        *this, kernels_[std::size_t(kernel)],
        {floatIn(*this, "inputMixer"), centre, aspect, shapeSize(*this), shapeEdge(*this)});
  }

 private:
  std::vector<std::shared_ptr<Kernel>> kernels_;
};

}  // namespace

// The class is hidden in the unnamed namespace, so other files create the filter through this
// function.
zelo::ifx::FilterRef ZeloEffectsMakeZECropCircleXYPosition() {
  return std::make_shared<ZECropCircleXYPosition>();
}
