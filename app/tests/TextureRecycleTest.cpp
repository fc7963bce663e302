// The texture recycle notice's observer deletes the texture in the context
// that made it: at once when that context is current here, else on the GL
// thread that owns it; a context nobody owns keeps its texture.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include "app/AppController.h"
#include "app/PrefStore.h"
#include "app/tests/AppTestSupport.h"
#include "core/Prefs.h"
#include "core/UserDefaults.h"
#include "core/VTaskManager.h"
#include "platform/gpu/GLDevice.h"
#include "platform/gpu/GLThread.h"
#include "testkit/TempDir.h"

namespace {

using namespace zelo;

class TextureRecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    VTaskManager::instance();
    prefs.setUserDefaults(&defaults);
    SetPrefsProvider(&prefs);
  }
  void TearDown() override { SetPrefsProvider(nullptr); }

  // The notice's dictionary, as the render core posts it.
  static Value Notice(unsigned texname, const void* context) {
    return Value::dictionary({{"texname", static_cast<int64_t>(texname)},
                              {"context", static_cast<int64_t>(reinterpret_cast<uintptr_t>(context))}});
  }

  testkit::TempHome home;
  UserDefaults defaults{UserDefaults::pathForDomain(UserDefaults::kStandardDomain)};
  PrefStore prefs;
  AppController controller{prefs};
};

TEST_F(TextureRecycle, TheOwningGLThreadDeletesTheTexture) {
  std::unique_ptr<gpu::GLDevice> device = gpu::GLDevice::create();
  ASSERT_TRUE(device);
  const gpu::GLDevice* context = device.get();
  std::unique_ptr<gpu::GLThread> thread = gpu::GLThread::start(std::move(device), "recycle-test");
  ASSERT_TRUE(thread);
  const GLuint name = thread
                          ->submit([] {
                            GLuint t = 0;
                            glCreateTextures(GL_TEXTURE_2D, 1, &t);
                            return t;
                          })
                          .get();
  ASSERT_NE(name, 0u);
  auto isTexture = [&] { return thread->submit([name] { return glIsTexture(name) == GL_TRUE; }).get(); };
  ASSERT_TRUE(isTexture());

  controller.recycleTexture(Notice(name, context));
  // Queued on the thread, behind this check's own job: in order, so gone by then.
  EXPECT_FALSE(isTexture());
}

TEST_F(TextureRecycle, ACurrentContextDeletesAtOnceAndAnUnknownOneKeeps) {
  std::unique_ptr<gpu::GLDevice> device = gpu::GLDevice::create();
  ASSERT_TRUE(device);
  ASSERT_TRUE(device->makeCurrent());
  GLuint kept = 0, gone = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &kept);
  glCreateTextures(GL_TEXTURE_2D, 1, &gone);

  controller.recycleTexture(Notice(gone, device.get()));
  EXPECT_FALSE(glIsTexture(gone));

  apptest::CaptureStdout out;
  int unrelated = 0;
  controller.recycleTexture(Notice(kept, &unrelated));
  controller.recycleTexture(Value::dictionary({{"texname", "seven"}}));
  const std::string log = out.take();
  EXPECT_TRUE(glIsTexture(kept));
  EXPECT_NE(log.find("texture " + std::to_string(kept) + " kept"), std::string::npos) << log;
  EXPECT_NE(log.find("without a texture name and context"), std::string::npos) << log;
  glDeleteTextures(1, &kept);
  device->doneCurrent();
}

}  // namespace
