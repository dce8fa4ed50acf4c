// What the suites of the game's field share: instances made, found, read, set
// and destroyed as the game code would, and the voices the game starts.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Command.h"
#include "Files/Sound/Audio_Records.h"
#include "tests/VimbleGame.h"

class VimbleField : public VimbleGame {
protected:
    // Code entries a suite puts in place of the game's: the first room going
    // straight to the game room, and an entry that does nothing.
    static void ToTheGameRoom(CObjectInstance*, CObjectInstance*) { Run_RoomGoto(GameIndex::Room::room_game_master); }
    static void Idle(CObjectInstance*, CObjectInstance*) {}

    struct Voice {
        int id, sound;
        float gain;
    };

    static CObjectInstance* Make(int object, double x, double y) {
        auto as = As(AnyInstance());
        const gamecode::Value id = Vimble::instance_create(x, y, object);
        return Instance_GetById(static_cast<int>(id.real()));
    }
    // Whether the instance of that id is still in play (a destroyed one may
    // stay in memory until the step ends).
    static bool Exists(double id) {
        auto as = As(AnyInstance());
        return Vimble::instance_exists(id).real() > 0.5;
    }
    static void Destroy(CObjectInstance* i) {
        auto as = As(i);
        Vimble::instance_destroy();
    }
    template <typename V>
    static gamecode::Value Get(CObjectInstance* i, const V& var) {
        auto as = As(i);
        return var;
    }
    template <typename V>
    static double R(CObjectInstance* i, const V& var) {
        return Get(i, var).real();
    }
    template <typename V>
    static void Set(CObjectInstance* i, const V& var, const gamecode::Value& v) {
        auto as = As(i);
        var = v;
    }
    static CObjectInstance* Named(const gamecode::Value& id) { return Instance_GetById(static_cast<int>(id.real())); }

    // The voices started since the last look.
    std::vector<Voice> NewVoices() {
        std::vector<Voice> voices;
        for (AudioVoice* v : g_AudioVoices) {
            if (!v || !v->active || heard_.count(v->instanceId)) continue;
            heard_.insert(v->instanceId);
            voices.push_back({v->instanceId, v->soundIndex, v->gain});
        }
        return voices;
    }
    static std::vector<Voice> Of(const std::vector<Voice>& voices, int sound) {
        std::vector<Voice> of;
        for (const Voice& v : voices)
            if (v.sound == sound) of.push_back(v);
        return of;
    }
    // The game's error lines since the last look, or nothing.
    std::string Errors() {
        const std::string m = Messages();
        return m.find("ERROR") == std::string::npos ? "" : m;
    }

private:
    std::set<int> heard_;
};
