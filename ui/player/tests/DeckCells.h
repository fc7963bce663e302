#pragma once
// The cells of the clip player's decks for the tests of their control
// panels: a server with the preview deck's layer (1) and the program deck's
// (2), each with an opacity, a fade time and a Media tab, found by name
// through the cue model's hooks, with the value editors installed.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/ImageLoading.h"
#include "core/Value.h"
#include "show/CueValueController.h"
#include "show/FixtureCell.h"
#include "show/StatusArray.h"
#include "show/ZvUndoManager.h"
#include "ui/values/ValuePanelServices.h"
#include "ui/values/tests/CellRig.h"

namespace zelo::values {

// A server with the preview deck's layer (1) and the program deck's (2).
struct DeckCells : paneltest::CellRig {
  std::shared_ptr<FixtureCell> server, preview, program;
  // The drags the panel started: the source cell's name and the pasteboard.
  std::vector<std::pair<std::string, Data>> drags;

  DeckCells() {
    CueModelHooks hooks;
    hooks.fixtureWithName = [this](const std::string& n) { return find(n); };
    hooks.fixtureCellWithName = [this](const std::string& n) -> std::shared_ptr<FixtureCell> {
      auto it = byName.find(n);
      return it == byName.end() ? nullptr : it->second;
    };
    SetCueModelHooks(hooks);
    InstallValueEditors({});
    EditCueModelHooks([this](CueModelHooks& h) {
      h.startCueDrag = [this](FixtureCell& source, const Data& pasteboard, const RgbaImage&, double, double) {
        drags.emplace_back(source.fixtureName(), pasteboard);
      };
    });
    ZvUndoManager::resetForTesting();
    const Array media{Value(".Tab"),
                      Value("Media"),
                      paneltest::Param(10, "Library", 10),
                      paneltest::Param(11, "File", 1),
                      paneltest::Param(12, "In Frame", 2),
                      paneltest::Param(13, "Out Frame", 2)};
    const Array profile{paneltest::Param(1, "Opacity", 1), paneltest::Param(3, "Fade Time", 11),
                        Value(media)};
    server = make("Deck Master", kFixIdServer, 1, nullptr, 0, {});
    preview = make("Deck Layer 1", kFixIdLayer, 21, "Deck Master", 1, profile);
    program = make("Deck Layer 2", kFixIdLayer, 61, "Deck Master", 2, profile);
    server->addChildFixture(preview, server);
    server->addChildFixture(program, server);
    server->introduceChildrenToParent(server);
    server->setFixIndex(1);
    DStatusArray::initWithRootFixtures({server.get()});
  }
  ~DeckCells() {
    for (auto& [name, cell] : byName) cell->releaseStatusArray();
    ZvUndoManager::resetForTesting();
    SetCueModelHooks({});
  }
};

}  // namespace zelo::values
