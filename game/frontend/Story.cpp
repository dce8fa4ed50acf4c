// The story crawl: yellow lines receding in perspective while the star field
// rushes backwards and nearly stops (warp-in); the player reads at the
// automatic pace, speeds up or winds back, and leaves with confirm or when the
// last line has faded into the distance; the stars then rush forward and
// settle (warp-out) before the crawl goes.
#include <cmath>

#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

constexpr double kPi = 3.14159265358979;
constexpr double kHalfPi = 1.5707963267949;
constexpr double kFadeStep = 0.0333333333333333;
constexpr int kYellow = 65535;
constexpr int kWarpSteps = 180;
constexpr double kFastPace = 0.66, kPace = 0.1;
constexpr double kStickDeadZone = 0.2;
// T to line numbers: the block moves up 2500 / 640 pixels per unit of T and
// lines are 30 apart; the first line drawn is 36 lines behind.
constexpr double kLinesPerT = 0.13010053222945;
constexpr int kBlockWidth = 896;  // 28 glyphs of 32 pixels

// Left-aligned, at most 28 characters; "" is an empty line.
const char* const kLines[] = {
    "EPISODE VII: THE GEM RUNNERS",
    "",
    "THE OUTER BELT HAS FALLEN",
    "QUIET. SINCE THE GREAT",
    "COLLAPSE OF THE MINING",
    "GUILDS, THE ROCKS BEYOND THE",
    "ORBIT OF VASK DRIFT WITHOUT",
    "OWNER OR LAW. ONLY THE BRAVE",
    "AND THE DESPERATE STILL FLY",
    "THERE, SKIMMING THE TUMBLING",
    "STONE FOR THE RARE GEMS THAT",
    "GLOW IN ITS CRACKS. THE OLD",
    "PILOTS CALL IT GRINDING: A",
    "HULL PRESSED SO CLOSE TO A",
    "ROCK THAT SPARKS FLY, AND A",
    "LAUGH OVER THE RADIO WHEN IT",
    "WORKS.",
    "",
    "BUT THE BELT IS NO LONGER",
    "EMPTY. FROM THE DARK SIDE OF",
    "VASK A FLEET OF PIRATE",
    "FRIGATES HAS COME, AND WITH",
    "THEM THE BOMBERS AND THE",
    "BATS.",
    "",
    "THEIR CAPTAINS WANT THE GEMS",
    "FOR THEMSELVES. THEY HAVE",
    "TAKEN THE COSMONAUTS OF THE",
    "LAST FREE STATIONS AS",
    "PRISONERS, LEFT THEM ADRIFT",
    "IN THEIR SUITS AMONG THE",
    "ROCKS, AND WAIT FOR ANY",
    "PILOT FOOLISH ENOUGH TO STOP",
    "AND PICK THEM UP. THE",
    "STATIONS HAVE GONE DARK ONE",
    "BY ONE. THE GUILD BEACONS",
    "ARE SILENT. WHAT IS LEFT OF",
    "THE BELT HOLDS ITS BREATH",
    "AND WAITS FOR A SIGN.",
    "",
    "ONE SMALL SHIP REMAINS. IT",
    "IS OLD, IT IS FAST, AND ITS",
    "PILOT DOES NOT KNOW WHEN TO",
    "TURN BACK.",
    "",
    "THE SHIP IS CALLED THE",
    "VIMBLE. IT CARRIES A CANNON",
    "THAT NEVER COOLS, A HANDFUL",
    "OF MEGABLASTS SAVED FOR THE",
    "WORST MOMENTS, AND A CARGO",
    "HOLD WIDE ENOUGH FOR EVERY",
    "STRANDED COSMONAUT IT CAN",
    "REACH.",
    "",
    "THE PLAN IS SIMPLE, AS PLANS",
    "OFTEN ARE BEFORE THEY MEET",
    "THE ENEMY: FLY FAST, GRIND",
    "THE ROCKS FOR GEMS, SAVE",
    "WHOEVER DRIFTS NEAR, SHOOT",
    "DOWN ANYTHING THAT TRIES TO",
    "STOP YOU. REPEAT UNTIL THE",
    "PIRATES RUN OUT OF SHIPS.",
    "",
    "SOMEWHERE BEHIND THE",
    "FRIGATES WAIT THE GREAT",
    "HULLS OF THE PIRATE LORDS:",
    "THE TANK, SLOW AND HEAVY;",
    "THE DEATHWING, WHOSE SHADOW",
    "COVERS WHOLE FIELDS OF",
    "STONE; AND THE LEVIATHAN,",
    "WHICH NO PILOT HAS SEEN AND",
    "COME BACK TO DESCRIBE.",
    "",
    "SO BECOME A PROBLEM. THRUST",
    "HARD, GRIND CLOSE, AND KEEP",
    "YOUR GUN WARM. EVERY GEM YOU",
    "TAKE IS ONE THE PIRATES WILL",
    "NEVER SPEND. EVERY COSMONAUT",
    "YOU SAVE WILL TELL OF THE",
    "SHIP THAT WOULD NOT RUN.",
    "",
    "THE BELT IS WAITING. THE",
    "STARS ARE COLD AND VERY FAR",
    "APART. THE RADIO CRACKLES",
    "ONCE, THEN GOES QUIET. GOOD",
    "HUNTING, PILOT. AND DO TRY",
    "TO COME BACK.",
    "",
    "",
    "",
    "     --- --- --- ---    ",
    "",
    "",
    "",
    "WARM GREETINGS GO OUT TO:",
    "SESDAX, GIKRE, FOSFE,",
    "TROSKA, SKASDE, TROUNRON,",
    "TRALTRO, GURTAX, FUSTE,",
    "TROKBRU, TIRLAI, FULKRO,",
    "BRIGUS, LOUKKOS, DAITRU,",
    "SAIKSTO, FOUPO, DAILSKA,",
    "RAISTAM, TEDRA, RERVOM,",
    "FEMVUL, KOUSTRI, TAISNE,",
    "LERNAM, SKELRAN, ZUKSTU,",
    "KAIXSTA, BROUXVOS, VAMVAR,",
    "FEMLAK, STABUN, TRAKSTA,",
    "MUSKAI, TUKDRA, DROMDRI,",
    "KAKPON, KRARKRI, TRAXRAI,",
    "PUKLIR, TRUXSAI, STOURNOU,",
    "NEXDRI, BOULDRI, STIMTI,",
    "NARDRE, MODRA, FOUVOU,",
    "DRESSAS, BROLEN, BEMKUM,",
    "TEXTRE, BOUKRA, ZOURMAL,",
    "MIXNOU, PUSKAK, BRAIXZOU,",
    "KUNKRU, BROUNSTA, LEMSTA,",
    "TRAKKRU, DROUTRA, MIGUM,",
    "TRABRI, STURPOX, TROUMKRE,",
    "PURBRE, GOMSAR, ZARROU,",
    "KAIKKIN, BREVON, NESKRO,",
    "ZEKSAK, BIXBRO, VIXSTI,",
    "FARGAL, PANPOU, ZOULVEX,",
    "KRUMSAL, DOUNZAL, BAIPAR,",
    "FIBRA, TROLSTE, KRAIRGEL,",
    "DERRAI, KROURROX, LIKBI,",
    "BAXTRE, DREMGAI, DRUSKRI,",
    "NIRKOK, DOUNBAL, ZEFAI,",
    "KRAILSTE, DONLIM, BIKSUK,",
    "NALMIN, BISFOL, KRAIRNU,",
    "FIKO, VALRAI, FUXKAI,",
    "SAIMKIN, DOUXZAI, KUXSKO,",
    "SKOURFA, KAIKGOM, TRATRA,",
    "DRIBRO, KRUKRA, POUPER,",
    "NAIMDRO, FOLDUR, FUNSIL,",
    "STUNBO, DRIMAI, RAIXROM,",
    "BROUTRE, FORO, KROLVER,",
    "FUKAI, PINSTO, PAKNOM,",
    "VANBOM, VINZIS, SAKBIK,",
    "VARBAI, PIVO, TOLDI,",
    "DOULKEL, ZUKMOU, ZASTRU,",
    "FASBRU, ROTRE, DROKRIL,",
    "PORROX, VANLAR, KROUMTRE,",
    "SOUMZEX, MELIX, FIRTIR,",
    "BAISVOX, MOLSOU, DRIKKAI,",
    "KRAIRFIR, VOMZI, KASDRU,",
    "BASKRO, BRENEN, KRAIBRA,",
    "DANNU, RELKRA, GARUR,",
    "VIRSTA, TRIMPIR, DRURTRE,",
    "ZAILDAR, DRAISFIR, ZIRDRA,",
    "ZISMAL, KRARDRE, MEMNIL,",
    "GUMSTE, DROSTE, DESTE,",
    "DAILOM, SAIFEK, MEXBRA,",
    "VOUKSON, GAPAK, ZAXMOK,",
    "ROUSFAM, MIXBRE, TAIMBAI,",
    "NOUSDO, BRAPE, STIKPI,",
    "PAIKPI, STOUBOU, GOMVOU,",
    "ZOUMKON, BOULKUR, SOUKBRI,",
    "KRESLES, FAIDRU, SESGAL,",
    "STARGOM, BRERKOM, STAIRTRO,",
    "RILSKI, PAILMOR, LERKIR,",
    "SASPEX, KREBRA, BORBRI,",
    "REDER, FIXLOL, BAKMAK, SEMI,",
    "STAIRBOU, ZAIKLUL, FEDRU,",
    "FOVAI, KAIXFAI, VAILZIL,",
    "ZALSKI, ZAKMOS, MASLO,",
    "FOKBRO, KATRE, FUKKRE,",
    "TINKRE, GOMMIN, DOKDUS,",
    "FAINNUS, STOURDRE, DOXLOK,",
    "GERMAX, DAIKGOM, TROULZIR,",
    "ZOKBRU, LASTO, NOMLOU,",
    "VAKIS, TAMKRU, DAINFAI,",
    "KRAKRO, BOUSTA, MEMROU,",
    "NAKSTO, LILBRE, KRORSKI,",
    "NIKDEN, VELSON, PAXDAI,",
    "BRUXSKA, PUSTIS, TUNTI,",
    "BRENSTA, ROUXPIK, BAINEL,",
    "STAISZUK, DEMNU, BASKI,",
    "GUKTRE, SKINMIM, LENAI,",
    "BRAKOU, VOULBAX, TUMSTU,",
    "NEDAX.",
    "",
    "THE END...",
};
constexpr int kLineCount = sizeof kLines / sizeof kLines[0];
static_assert(kLineCount == 181, "the crawl's timing is made for 181 lines");

void TellMusicDisplay(int fade) {
    for (With with(GameIndex::Object::obj_hud_music); with.next();) self.fade = fade;
}

Value Half(const Value& v) { return v >> 1; }

// A flag's truth: above 0.5, without the comparison tolerance.
bool Flag(const Value& v) { return static_cast<bool>(v); }

}  // namespace

void vns_Object_obj_story_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.timer = 0;
    global.scroll_speed = 0.0001;
    self.warp_timer = 0;
    self.fade = 0;
    self.alpha = 1;
    TellMusicDisplay(1);
    self.i = 1;
    self.text[0] = kLines[0];
    for (int k = 1; k < kLineCount; ++k) {
        self.text[integer(self.i)] = kLines[k];
        self.i += 1;
    }
    self.len = array_length_1d(self.text);
}

void vns_Object_obj_story_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const Value W = self.warp_timer;
    if (Flag(self.fade)) {
        // Warp-out, once the text has faded.
        if (!(self.alpha > 0) && W < kWarpSteps) {
            const Value k = W;
            self.warp_timer = k + 1;
            global.scroll_speed = 8 * sqrt(1 + sin(k * kPi / 90 - kHalfPi)) + (k + 1) / 180;
            if (self.warp_timer == kWarpSteps) instance_destroy();
        }
    } else if (W < kWarpSteps) {
        // Warp-in.
        const Value k = W;
        self.warp_timer = k + 1;
        global.scroll_speed = -8 * sqrt(sin(k * kPi / 90 - kHalfPi) + 1) + (1 - (k + 1) / 180);
    } else {
        // Reading. The stick counts only for a player on a pad: a keyboard
        // player's stick value is left over from whoever last held a pad.
        global.scroll_speed = 0.000001;
        // The dead zone is measured in full precision, so that a deflection
        // of exactly 0.2 stays inside it.
        const Value stick = global.p[0] >= 0 ? Value(global.p_lstick_y[0]) : Value(0);
        if (Value(std::fabs(stick.real())) > kStickDeadZone)
            self.timer = max(0, self.timer - kFastPace * stick);
        else if (global.p_up[0] > 0.5)
            self.timer += kFastPace;
        else if (global.p_down[0] > 0.5)
            self.timer = max(0, self.timer - kFastPace);
        else
            self.timer += kPace;
    }
    if (global.p_o[0] > 0.5) self.fade = 1;
    if (self.fade == 1) {
        if (self.alpha > 0) self.alpha -= kFadeStep;
        // Leaving after the warp-in: the warp-out runs from the start. When
        // the warp-out ends the music display comes back.
        if (!(self.alpha > 0) && self.warp_timer == kWarpSteps) {
            self.warp_timer = 0;
            TellMusicDisplay(0);
        }
    }
}

// The lines on the plane z = 0 seen from in front of and above the view's
// bottom edge; only the lines T puts in range are visited, fading as they recede.
void vns_Object_obj_story_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const Value w = view_wview[0], h = view_hview[0];
    const Value T = self.timer, len = self.len, alpha = self.alpha;
    draw_set_alpha(1);
    d3d_start();
    draw_set_font(global.uber_font[0]);
    draw_set_colour(kYellow);
    d3d_set_projection_ext(Half(w), h, w / 1.5, Half(w), 0, 0, 0, -1, 0, 60, 1.77777777777778, 0, 4096);
    const Value first = clamp(floor(T * kLinesPerT - 36), 0, len);
    const Value last = clamp(floor(T * kLinesPerT + 2), 0, len);
    const Value x = Half(w - kBlockWidth);
    const Value top = 320 - 2500 * (T / w);
    Value a = 1;
    const Value text = self.text;
    for (int64_t n = integer(first); Value(n) < last; ++n) {
        const Value y = top + Value(n * 30);
        if (y > 360) break;
        a = min(alpha, clamp((200 - y) / -1000 + 1, 0, 1));
        draw_set_alpha(a);
        draw_text(x, y, text[n]);
    }
    if (last == len && a < 0.1) self.fade = 1;
    draw_set_alpha(1);
    d3d_set_perspective(0);
    d3d_set_projection_ortho(0, 0, w, h, 0);
    d3d_end();
}

}  // namespace Vimble
