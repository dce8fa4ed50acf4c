// The configurator's code table. Every code entry of its resource list is
// declared here as a weak function: an entry whose function no source defines
// yet is null, which the engine runs as nothing. The events and scripts are
// written on the game-code layer (configurator/gamecode.list).
#include "configurator/ConfiguratorCode.h"

#include <cstdint>

#include "Files/Runner/Runner_GameCode.h"
#include "configurator/GameCodeLinks.h"
#include "configurator/GameIndex.h"

struct ScriptValue;
class CObjectInstance;

extern "C" const uint8_t configurator_game_data[];
extern "C" const uint8_t configurator_game_data_end[];

namespace Configurator {

GAMEINDEX_CODE_TABLE(RUNNER_DECLARE_EVENT, RUNNER_DECLARE_SCRIPT)

namespace {

const CompiledCodeEntry kEntries[] = {GAMEINDEX_CODE_TABLE(RUNNER_EVENT_ENTRY, RUNNER_SCRIPT_ENTRY)};
static_assert(sizeof kEntries / sizeof kEntries[0] == GameIndex::CodeCount);

// The numbers the configurator's code relies on.
static_assert(GameIndex::Object::title == 0 && GameIndex::Object::button == 1 &&
              GameIndex::Object::btn_screen_mode == 2 && GameIndex::Object::btn_define_keys_a == 3 &&
              GameIndex::Object::btn_define_keys_b == 4 && GameIndex::Object::btn_ok == 5 &&
              GameIndex::Object::obj_controller == 6 && GameIndex::Object::obj_background == 7 &&
              GameIndex::Object::obj_logo == 8,
              "the configurator's objects");
static_assert(GameIndex::Sprite::spr_button_large == 0 && GameIndex::Sprite::spr_ok == 1 &&
              GameIndex::Sprite::spr_font_c64 == 2 && GameIndex::Sprite::spr_font_c64_big == 3 &&
              GameIndex::Sprite::spr_quorvane == 4,
              "the configurator's sprites");
static_assert(GameIndex::Script::scr_char_name == 0 && GameIndex::Script::filter_keys == 1,
              "the configurator's scripts");

}  // namespace

const CompiledGameCode& GameCode() {
    static const CompiledGameCode code =
        Runner_GameCode(kEntries, configurator_game_data, configurator_game_data_end, links::variables, links::functions,
                        GlobalSlotCount, InstanceSlotCount);
    static const bool registered =
        (gamecode::RegisterProgram({&code, links::functions, links::builtinVariables}), true);
    (void)registered;
    return code;
}

std::vector<const char*> UnwrittenCode() { return Runner_UnwrittenCode(GameCode()); }

}  // namespace Configurator
