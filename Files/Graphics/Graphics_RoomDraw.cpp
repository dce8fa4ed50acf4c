#include "Files/Graphics/Graphics_RoomDraw.h"

#include <cmath>

#include <algorithm>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Error.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Graphics/Graphics_3D.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Functions.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "System/Window/Window.h"

DrawRectangle g_CurrentDrawRect = {0, 0, 0, 0};
bool g_AppSurfaceEnabled = true;
bool g_AppSurfaceInUse = false;
int g_AppSurfaceWidth = 0, g_AppSurfaceHeight = 0;
bool g_DrawingGUI = false;
GUISettings g_GUI;

namespace {
constexpr double kNoOffset = 2147483648.0;
// Particle depths at or below this mean no more systems.
constexpr float kNoParticleDepth = -1e8f;
// GUI vertices sit at depth 0; the view puts them inside the projection's depth range.
constexpr float kGUIDepth = 16000.0f;
}  // namespace

void AppSurface_ResetDrawing() {
    g_AppSurfaceEnabled = true;
    g_AppSurfaceInUse = false;
    g_AppSurfaceWidth = g_AppSurfaceHeight = 0;
    g_GUI = GUISettings();
}

void UpdateRoomWindowSize() {
    CGameRoom* room = CurrentRoom;
    if (!room) return;
    int width = room->width, height = room->height;
    if (room->viewsEnabled) {
        width = height = 8;
        for (SRoomView* view : room->views) {
            if (!view || !view->visible) continue;
            width = std::max(width, view->xport + view->wport);
            height = std::max(height, view->yport + view->hport);
        }
    }
    int screenWidth = Display_GetWidth(), screenHeight = Display_GetHeight();
    if (screenWidth > 0) width = std::min(width, screenWidth);
    if (screenHeight > 0) height = std::min(height, screenHeight);
    if (width != Window_GetBaseWidth() || height != Window_GetBaseHeight()) GR_D3D_ResizeScreen(width, height);
    // A game whose data gives no window size has a window of nothing until a
    // room sizes it: the window, its back buffer and the application surface
    // take the room's size (the device is reset at the next frame's start).
    const IFFWadGeneral& general = g_IFFWad.general;
    if (general.windowWidth > 0 && general.windowHeight > 0) return;
    if (width != Window_GetWidth() || height != Window_GetHeight()) Window_SetSize(width, height);
    if (g_AppSurfaceWidth != width || g_AppSurfaceHeight != height) {
        if (ApplicationSurface.id >= 0 && Surface_Exists(ApplicationSurface.id))
            AppSurface_RequestResize(width, height);
        else
            g_AppSurfaceWidth = width, g_AppSurfaceHeight = height;
    }
}

void AppSurface_Enable(double flag) {
    if (g_AppSurfaceEnabled) {
        ApplicationSurface.rememberedWidth = g_AppSurfaceWidth;
        ApplicationSurface.rememberedHeight = g_AppSurfaceHeight;
    }
    g_AppSurfaceEnabled = flag > 0.5;
}

bool AppSurface_IsEnabled() { return g_AppSurfaceEnabled; }

void AppSurface_DrawEnable(bool on) { ApplicationSurface.drawEnabled = on; }

void AppSurface_RequestResize(int width, int height) {
    ApplicationSurface.requestedWidth = width;
    ApplicationSurface.requestedHeight = height;
    ApplicationSurface.pendingResize = 1;
}

void Display_SetGUISize(int width, int height) {
    g_GUI.width = width;
    g_GUI.height = height;
    g_GUI.maximise = false;
}

void Display_SetGUIMaximise(float xScale, float yScale, double xOffset, double yOffset) {
    g_GUI.maximise = true;
    g_GUI.scaleX = xScale;
    g_GUI.scaleY = yScale;
    g_GUI.offsetX = xOffset;
    g_GUI.offsetY = yOffset;
}

void SetupGUIView() {
    int bw = Graphics::g_BackBufferWidth, bh = Graphics::g_BackBufferHeight;
    GR_D3D_SetViewPort(0, 0, bw, bh);
    D3DMATRIX projection;
    Matrix_OrthoLH(&projection, float(bw), -float(bh), 1.0f, 32000.0f);
    Graphics::SetMatrix(Graphics::MATRIX_PROJECTION, projection);
    SetGUITransform();
}

void SetGUITransform() {
    int left, top, right, bottom;
    Window_GetAppSurfaceRect(&left, &top, &right, &bottom);
    float rw = float(right - left), rh = float(bottom - top);
    float bw = float(Graphics::g_BackBufferWidth), bh = float(Graphics::g_BackBufferHeight);
    float sx, sy, tx, ty;
    if (g_GUI.maximise) {
        sx = g_GUI.scaleX, sy = g_GUI.scaleY;
        tx = -std::floor(bw / 2.0f), ty = -std::floor(bh / 2.0f);
        if (g_GUI.offsetX != kNoOffset) tx += float(g_GUI.offsetX);
        if (g_GUI.offsetY != kNoOffset) ty += float(g_GUI.offsetY);
    } else {
        // A GUI size of 0 or less maps one to one.
        sx = g_GUI.width > 0 ? rw / float(g_GUI.width) : 1.0f;
        sy = g_GUI.height > 0 ? rh / float(g_GUI.height) : 1.0f;
        tx = -std::floor(rw / 2.0f), ty = -std::floor(rh / 2.0f);
    }
    D3DMATRIX view = D3DMatrixIdentity();
    view.m[0][0] = sx;
    view.m[1][1] = sy;
    view.m[3][0] = tx;
    view.m[3][1] = ty;
    view.m[3][2] = kGUIDepth;
    Graphics::SetMatrix(Graphics::MATRIX_VIEW, view);
}

// ---- The drawing pass -------------------------------------------------------------

float g_PortScaleX = 1.0f, g_PortScaleY = 1.0f;

namespace {

constexpr int kDrawEvent = 0, kDrawGUI = 64, kDrawBegin = 72, kDrawEnd = 73, kDrawGUIBegin = 74, kDrawGUIEnd = 75,
              kPreDraw = 76, kPostDraw = 77;

uint32_t WindowColour() { return Option_WindowColour | 0xFF000000u; }

bool Drawable(const CObjectInstance* i) { return i->visible && !i->deleted && !i->deactivated; }

bool HasEvent(const CObjectInstance* i, int type, int number) {
    return Object_ResolveHandlerInline(i->object, type, number, nullptr) != nullptr;
}

// The objects whose instances have the draw event (own or inherited), per
// event number, known until the objects' handlers change; null for an event
// outside the draw events.
const std::vector<CObjectDef*>* Holders(int type, int number) {
    constexpr int kNumbers = 78;
    static std::vector<CObjectDef*> holders[kNumbers];
    static uint32_t generation = 0;
    static bool known = false;
    if (type != ev_draw || number < 0 || number >= kNumbers) return nullptr;
    if (!known || generation != ObjectEventGeneration) {
        for (std::vector<CObjectDef*>& list : holders) list.clear();
        ObjectHashIterator it{0, nullptr};
        while (CObjectDef* object = ObjectHash_Next(&it))
            for (int n = 0; n < kNumbers; ++n)
                if (Object_ResolveHandler(object, ev_draw, n, nullptr)) holders[n].push_back(object);
        generation = ObjectEventGeneration;
        known = true;
    }
    return &holders[number];
}

// No object has the draw event: the walk over every instance is not needed.
bool NobodyHas(int type, int number) {
    const std::vector<CObjectDef*>* holders = Holders(type, number);
    return holders && holders->empty();
}

// Instances are scattered over the heap, and a walk over thousands of them
// waits on memory more than it draws: the lines a drawing reads (flags and
// object, sprite and position, the links) are asked for before they are needed.
inline void Prefetch(const CObjectInstance* i) {
    __builtin_prefetch(&i->visible);
    __builtin_prefetch(&i->sprite_index);
    __builtin_prefetch(&i->x);
    __builtin_prefetch(&i->previous);
}

// The lines a walk over the kept array reads: the flags, what the drawing
// reads and the depth the merge compares (not the links: the array gives the
// order).
inline void PrefetchDrawn(const CObjectInstance* i) {
    __builtin_prefetch(&i->visible);
    __builtin_prefetch(&i->sprite_index);
    __builtin_prefetch(&i->x);
    __builtin_prefetch(&i->depth);
}

// The one after next is fetched while this one is visited; its link was
// fetched one visit earlier, so reading it does not wait. It only warms the
// cache: the walk itself takes each link as the visit leaves it.
inline void PrefetchAhead(const CObjectInstance* next) {
    if (!next) return;
    if (const CObjectInstance* after = next->previous) Prefetch(after);
}

// The room's active list deepest first, as an array kept while the list's
// version stays: a walk over an array can ask for instances far ahead, a walk
// over the links only for the next but one. A walk that runs game code reads
// it only while the list keeps the version it was made at (DeepestFirstWalk).
struct KeptOrder {
    std::vector<CObjectInstance*> order;
    const InstanceList* of = nullptr;
    uint64_t version = 0;
};
KeptOrder g_deepestFirst;

const std::vector<CObjectInstance*>& DeepestFirst(const InstanceList& list) {
    KeptOrder& kept = g_deepestFirst;
    if (kept.of != &list || kept.version != list.version || kept.order.size() != size_t(list.count)) {
        kept.order.clear();
        for (CObjectInstance* i = list.tail; i; i = i->previous) kept.order.push_back(i);
        kept.of = &list;
        kept.version = list.version;
    }
    return kept.order;
}

// How many instances ahead of the one drawn are asked for.
constexpr size_t kAhead = 8;

// The walk deepest first over a room's active list whose visits may run game
// code. It reads the kept array while the list keeps the version the array
// was made at, and once a visit has changed the list it goes on over the
// links from the one after the visited, taken before the visit, as a walk
// over the links does.
class DeepestFirstWalk {
public:
    explicit DeepestFirstWalk(const InstanceList& list)
        : m_list(list), m_order(DeepestFirst(list)), m_version(list.version), m_count(m_order.size()) {
        for (size_t k = 0; k < m_count && k < kAhead; ++k) PrefetchDrawn(m_order[k]);
        TakeFromArray();
    }
    CObjectInstance* Current() const { return m_current; }
    // To the next deeper one, after the current one was visited or passed.
    void Advance() {
        if (m_onArray && m_list.version == m_version && g_deepestFirst.of == &m_list &&
            g_deepestFirst.version == m_version) {
            ++m_at;
            if (m_at + kAhead < m_count) PrefetchDrawn(m_order[m_at + kAhead]);
            TakeFromArray();
            return;
        }
        m_onArray = false;
        CObjectInstance* i = m_next;
        PrefetchAhead(i);
        m_current = i;
        m_next = i ? i->previous : nullptr;
    }

private:
    // While the list keeps the array's version the next one in the array is
    // the current one's link.
    void TakeFromArray() {
        m_current = m_at < m_count ? m_order[m_at] : nullptr;
        m_next = m_at + 1 < m_count ? m_order[m_at + 1] : nullptr;
    }

    const InstanceList& m_list;
    const std::vector<CObjectInstance*>& m_order;
    const uint64_t m_version;
    const size_t m_count;
    size_t m_at = 0;
    bool m_onArray = true;
    CObjectInstance* m_current = nullptr;
    CObjectInstance* m_next = nullptr;
};

// The room's active list is ascending by depth: deepest first is tail first.
template <typename Visit>
void ForEachDeepestFirstFrom(CObjectInstance* i, Visit visit) {
    if (i) Prefetch(i);
    if (i && i->previous) Prefetch(i->previous);
    while (i) {
        CObjectInstance* next = i->previous;
        PrefetchAhead(next);
        if (Drawable(i)) visit(i);
        i = next;
    }
}

template <typename Visit>
void ForEachDeepestFirst(Visit visit) {
    for (DeepestFirstWalk walk(CurrentRoom->active); CObjectInstance* i = walk.Current(); walk.Advance())
        if (Drawable(i)) visit(i);
}

// Every instance of the room or its object lists between stages is where the
// other says: no change of object or activation waits for the stage's end.
bool ListsSettled() { return PendingObjectChanges.count == 0 && PendingActivations.count == 0; }

// The one live instance of the holders' own lists, when they hold exactly
// one; null when they hold none or several.
CObjectInstance* OnlyHolder(const std::vector<CObjectDef*>& holders, bool* none) {
    int32_t live = 0;
    for (CObjectDef* object : holders)
        if ((live += object->ownInstances.live) > 1) break;
    *none = live == 0;
    if (live != 1) return nullptr;
    for (CObjectDef* object : holders) {
        if (object->ownInstances.live == 0) continue;
        for (ObjectInstanceNode* n = object->ownInstances.head; n; n = n->next)
            if (n->instance->Live()) return n->instance;
    }
    return nullptr;
}

// visit(i) for every drawable instance with the draw event (type, number),
// deepest first, as the walk over the whole room would find them. Between
// stages every live instance of the room is in its object's own list, so the
// holders' lists tell when the room holds none or just one of them: then the
// walk is left out, unless the one's event changes the room's list, the
// objects' handlers or an instance's object or activation, when the walk goes
// on from where it would have been.
template <typename Visit>
void ForEachHolderDeepestFirst(int type, int number, Visit visit) {
    auto visitHolder = [&](CObjectInstance* i) {
        if (HasEvent(i, type, number)) visit(i);
    };
    const std::vector<CObjectDef*>* holders = Holders(type, number);
    if (holders && holders->empty()) return;
    CGameRoom* room = CurrentRoom;
    if (!holders || !ListsSettled()) {
        ForEachDeepestFirst(visitHolder);
        return;
    }
    bool none = false;
    CObjectInstance* only = OnlyHolder(*holders, &none);
    if (none) return;
    // The one must be of this room's active list for the walk to reach it.
    if (!only || Instance_GetById(only->id) != only) {
        ForEachDeepestFirst(visitHolder);
        return;
    }
    const uint64_t version = room->active.version;
    const uint32_t generation = ObjectEventGeneration;
    CObjectInstance* next = only->previous;
    if (Drawable(only)) visitHolder(only);
    if (CurrentRoom == room && room->active.version == version && ObjectEventGeneration == generation &&
        ListsSettled())
        return;
    if (CurrentRoom == room) ForEachDeepestFirstFrom(next, visitHolder);
}

void Follow(SRoomView* view) {
    CObjectInstance* target = nullptr;
    if (view->object > 99999) {
        target = Instance_GetById(view->object);
        if (target && (target->deleted || target->deactivated)) target = nullptr;
    } else {
        for (CObjectInstance* i = CurrentRoom->active.head; i && !target; i = i->next)
            if (i->object_index == view->object && !i->deleted && !i->deactivated) target = i;
    }
    if (!target) return;
    auto axis = [](float p, float q, float s, float border, float room, float speed) {
        float t = p;
        if (2.0f * border >= s)
            t = q - s / 2.0f;
        else if (p > q - border)
            t = q - border;
        else if (q + border > s + p)
            t = q + border - s;
        if (t < 0.0f) t = 0.0f;
        if (t > room - s) t = room - s;
        if (speed >= 0.0f) {
            if (t > p + speed) t = p + speed;
            if (t < p - speed) t = p - speed;
        }
        return t;
    };
    view->xview = axis(view->xview, target->x, view->wview, float(view->hborder), float(CurrentRoom->width),
                       float(view->hspeed));
    view->yview = axis(view->yview, target->y, view->hview, float(view->vborder), float(CurrentRoom->height),
                       float(view->vspeed));
}

DrawRectangle ViewRectangle(const SRoomView* v) {
    if (std::fabs(v->angle) < 0.001f)
        return {int(v->xview - 0.999f), int(v->yview - 0.999f), int(v->xview + v->wview + 0.999f),
                int(v->yview + v->hview + 0.999f)};
    return {int(v->xview - v->hview / 2.0f), int(v->yview - v->wview / 2.0f),
            int(v->xview + v->wview + v->hview / 2.0f), int(v->yview + v->hview + v->wview / 2.0f)};
}

void UpdateApplicationSurface(int backWidth, int backHeight) {
    int& id = ApplicationSurface.id;
    if (g_AppSurfaceEnabled) {
        if (g_AppSurfaceWidth <= 0 || g_AppSurfaceHeight <= 0)
            g_AppSurfaceWidth = Window_GetBaseWidth(), g_AppSurfaceHeight = Window_GetBaseHeight();
        if (!g_AppSurfaceInUse && ApplicationSurface.rememberedWidth > 0 && ApplicationSurface.rememberedHeight > 0)
            g_AppSurfaceWidth = ApplicationSurface.rememberedWidth,
            g_AppSurfaceHeight = ApplicationSurface.rememberedHeight;
        if (id < 0 || !Surface_Exists(id)) {
            int w = g_AppSurfaceWidth, h = g_AppSurfaceHeight;
            id = Surface_Create(w, h, -1);
            if (id >= 0) {
                g_AppSurfaceWidth = w, g_AppSurfaceHeight = h;
                Window_SetBaseSize(w, h);
                g_TraceConsole->Output("Application Surface created: w=%d, h=%d\n", w, h);
            } else {
                id = APPLICATION_SURFACE_NONE;
                g_AppSurfaceWidth = g_AppSurfaceHeight = 1;
            }
        }
        if (ApplicationSurface.pendingResize > 0 && id >= 0) {
            ApplicationSurface.pendingResize = 0;
            int w = ApplicationSurface.requestedWidth, h = ApplicationSurface.requestedHeight;
            if (Surface_Resize(id, w, h)) {
                g_AppSurfaceWidth = w, g_AppSurfaceHeight = h;
                g_TraceConsole->Output("Application Surface resized: w=%d, h=%d\n", w, h);
            }
        }
    } else {
        g_AppSurfaceWidth = backWidth, g_AppSurfaceHeight = backHeight;
        if (id >= 0 && Surface_Exists(id)) Surface_Free(id, true);
        id = APPLICATION_SURFACE_NONE;
    }
    g_AppSurfaceInUse = g_AppSurfaceEnabled && id >= 0;
    Window_SetAppSurface(g_AppSurfaceInUse, g_AppSurfaceWidth, g_AppSurfaceHeight);
}

void WholeBackBuffer(int bw, int bh) {
    g_CurrentDrawRect = {0, 0, bw, bh};
    GR_D3D_SetViewPort(0, 0, bw, bh);
    GR_D3D_SetViewProjection(0, 0, float(bw), float(bh), 0);
    g_PortScaleX = g_PortScaleY = 1.0f;
}

void DrawViews() {
    CGameRoom* room = CurrentRoom;
    if (room->clearViewBackground) GR_Draw_Clear(WindowColour());
    float sx = g_PortScaleX, sy = g_PortScaleY;
    for (int v = 0; v < CGameRoom::ViewCount; ++v) {
        SRoomView* view = room->views[v];
        if (!view || !view->visible) continue;
        view_current = v;
        bool intoSurface = false;
        if (view->surface != -1 && Surface_Exists(view->surface)) {
            GraphicsFlush();
            intoSurface = Surface_SetTarget(view->surface);
            GR_D3D_SetViewPort(0, 0, Surface_GetWidth(view->surface), Surface_GetHeight(view->surface));
        } else {
            GR_D3D_SetViewPort(int(float(view->xport) * sx), int(float(view->yport) * sy),
                               int(float(view->wport) * sx), int(float(view->hport) * sy));
        }
        GR_D3D_SetViewProjection(view->xview, view->yview, view->wview, view->hview, view->angle);
        DrawTheRoom(ViewRectangle(view));
        if (intoSurface) Surface_ResetTarget();
        g_PortScaleX = sx, g_PortScaleY = sy;
    }
    GraphicsFlush();
}

}  // namespace

void PerformDrawEventAll(const DrawRectangle& rect, int type, int number) {
    g_CurrentDrawRect = rect;
    if (!CurrentRoom) return;
    ForEachHolderDeepestFirst(type, number,
                              [&](CObjectInstance* i) { PerformEvent(i, i, i->object_index, type, number); });
}

bool PerformPreDraw(const DrawRectangle& rect, int type, int number, bool clear) {
    g_CurrentDrawRect = rect;
    bool cleared = false;
    if (!CurrentRoom) return false;
    ForEachHolderDeepestFirst(type, number, [&](CObjectInstance* i) {
        if (clear && !cleared) {
            GR_Draw_Clear(WindowColour());
            cleared = true;
        }
        PerformEvent(i, i, i->object_index, type, number);
    });
    return cleared;
}

void UpdateViews() {
    CGameRoom* room = CurrentRoom;
    g_PortScaleX = g_PortScaleY = 1.0f;
    if (!room->viewsEnabled) {
        for (int v = 0; v < CGameRoom::ViewCount; ++v) Window_ViewMappings[v].inUse = 0;
        return;
    }
    float left = 999999.0f, top = 999999.0f, right = -999999.0f, bottom = -999999.0f;
    for (int v = 0; v < CGameRoom::ViewCount; ++v) {
        SRoomView* view = room->views[v];
        ViewMappingSlot& slot = Window_ViewMappings[v];
        slot.inUse = 0;
        if (!view || !view->visible) continue;
        if (view->object >= 0) Follow(view);
        slot = {1, view->xview, view->yview, view->wview, view->hview, float(view->xport), float(view->yport),
                float(view->wport), float(view->hport), view->angle, view->surface};
        left = std::min(left, float(view->xport));
        top = std::min(top, float(view->yport));
        right = std::max(right, float(view->xport + view->wport));
        bottom = std::max(bottom, float(view->yport + view->hport));
    }
    // With no visible view the union is empty: nothing draws through views,
    // and the scale stays one to one.
    if (right > left && bottom > top) {
        g_PortScaleX = float(g_AppSurfaceWidth) / (right - left);
        g_PortScaleY = float(g_AppSurfaceHeight) / (bottom - top);
    }
    Window_SetPortScale(g_PortScaleX, g_PortScaleY);
}

namespace {

// withEvents false: no object has a Draw event (known before the walk, and
// nothing a sprite drawing does can give one a handler).
void DrawInstance(CObjectInstance* i, bool withEvents) {
    if (withEvents) {
        int owner;
        if (CEvent* event = Object_ResolveHandlerInline(i->object, ev_draw, kDrawEvent, &owner)) {
            Event_PerformResolved(i, event, owner, ev_draw, kDrawEvent);
            return;
        }
    }
    CSprite* sprite = Sprite_Exists(i->sprite_index) ? Sprite_Get(i->sprite_index) : nullptr;
    if (!sprite) return;
    int frame = int(std::floor(i->image_index));
    // A skeleton sprite poses the instance's own skeleton.
    DrawingInstance = i;
    if (i->image_xscale == 1.0f && i->image_yscale == 1.0f && i->image_angle == 0.0f &&
        (i->image_blend & 0xFFFFFF) == 0xFFFFFF && i->image_alpha == 1.0f)
        SpriteDrawSimple(sprite, frame, i->x, i->y);
    else
        SpriteDraw(sprite, frame, i->x, i->y, i->image_xscale, i->image_yscale, i->image_angle, i->image_blend,
                   i->image_alpha);
    DrawingInstance = nullptr;
}

void DrawTile(const SRoomTile& t) {
    CBackground* background = Background_Get(t.background);
    if (!background) return;
    // Negative scales flip the tile: its extent runs from the smaller edge to the larger.
    double x1 = t.x, x2 = t.x + double(t.width) * t.xscale, y1 = t.y, y2 = t.y + double(t.height) * t.yscale;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const DrawRectangle& r = g_CurrentDrawRect;
    if (x2 < r.left || x1 > r.right || y2 < r.top || y1 > r.bottom) return;
    GR_3D_SetDepth(std::min(t.depth, 11000.0f));
    background->DrawPart(float(t.left), float(t.top), float(t.width), float(t.height), t.x, t.y, t.xscale, t.yscale,
                         t.blend, t.alpha);
}

void DrawBackgrounds(bool foregrounds) {
    CGameRoom* room = CurrentRoom;
    const DrawRectangle& r = g_CurrentDrawRect;
    for (SRoomBackground* layer : room->backgrounds) {
        if (!layer || !layer->visible || bool(layer->foreground) != foregrounds) continue;
        CBackground* background = Background_Get(layer->index);
        if (!background) continue;
        background->DrawTiled(layer->x, layer->y, layer->xscale, layer->yscale, layer->htiled, layer->vtiled,
                              float(r.left), float(r.top), float(r.right - r.left), float(r.bottom - r.top),
                              layer->blend, layer->alpha);
    }
}

}  // namespace

void DrawInstances() {
    if (NobodyHas(ev_draw, kDrawEvent)) {
        const std::vector<CObjectInstance*>& order = DeepestFirst(CurrentRoom->active);
        const size_t n = order.size();
        for (size_t k = 0; k < n && k < kAhead; ++k) PrefetchDrawn(order[k]);
        for (size_t k = 0; k < n; ++k) {
            if (k + kAhead < n) PrefetchDrawn(order[k + kAhead]);
            if (Drawable(order[k])) DrawInstance(order[k], false);
        }
    } else {
        ForEachDeepestFirst([](CObjectInstance* i) { DrawInstance(i, true); });
    }
    GraphicsFlush();
}

namespace {

// The depth merge, deepest first, of the room's drawable instances (its active
// list walked from the tail), its tiles when asked (sorted deepest first) and the
// particle systems drawn automatically. At equal depths an instance goes before
// particles and particles before a tile.
void MergeByDepth(bool withTiles) {
    CGameRoom* room = CurrentRoom;
    int32_t tileCount = 0;
    if (withTiles) {
        room->SortTiles();
        tileCount = room->tileCount;
    }
    int32_t tile = 0;
    const bool withEvents = !NobodyHas(ev_draw, kDrawEvent);
    DeepestFirstWalk walk(room->active);
    CObjectInstance* instance = walk.Current();
    float particles = ParticleSystem_MaxDepth();
    for (;;) {
        if (instance && !Drawable(instance)) {
            walk.Advance();
            instance = walk.Current();
            continue;
        }
        if (tile < tileCount && !room->tiles[tile].visible) {
            ++tile;
            continue;
        }
        bool tiles = tile < tileCount, systems = particles > kNoParticleDepth;
        if (!instance && !tiles && !systems) break;
        if (systems && (!instance || particles > instance->depth) &&
            (!tiles || particles >= room->tiles[tile].depth)) {
            GR_3D_SetDepth(std::min(particles, 11000.0f));
            ParticleSystem_DrawAtDepth(particles);
            particles = ParticleSystem_NextDepth(particles);
            continue;
        }
        if (tiles && (!instance || room->tiles[tile].depth > instance->depth)) {
            DrawTile(room->tiles[tile++]);
            continue;
        }
        GR_3D_SetDepth(std::min(instance->depth, 11000.0f));
        DrawInstance(instance, withEvents);
        walk.Advance();
        instance = walk.Current();
    }
    GraphicsFlush();
}

}  // namespace

void DrawInstancesTilesParticles() { MergeByDepth(true); }

void DrawInstancesParticles() { MergeByDepth(false); }

void DrawTheRoom(const DrawRectangle& rect) {
    ProfileScope section(PROFILE_DRAW_THE_ROOM);
    CGameRoom* room = CurrentRoom;
    g_CurrentDrawRect = rect;
    if (room->showColour) Graphics::Clear(room->colour | 0xFF000000u, 1.0f, 0, 7);
    PerformDrawEventAll(rect, ev_draw, kDrawBegin);
    GR_3D_SetDepth(12000.0f);
    DrawBackgrounds(false);
    if (room->tileCount > 0)
        DrawInstancesTilesParticles();
    else if (ParticleSystem_MaxDepth() > kNoParticleDepth)
        DrawInstancesParticles();
    else
        DrawInstances();
    GR_3D_SetDepth(-12000.0f);
    DrawBackgrounds(true);
    GR_3D_SetDepth(-13000.0f);
    PerformDrawEventAll(rect, ev_draw, kDrawEnd);
}

namespace {

// Drawn plain and unscaled over all of the back buffer, in 2-D, without a
// shader, a transform or a write mask, and point-sampled at the pixels'
// centres, a surface's pixels land in the back buffer unchanged: a copy
// gives the same pixels, and the device may then skip it.
bool LandsUnchanged(const Surface* s, float x, float y, float w, float h, bool interpolate) {
    const int bw = Graphics::g_BackBufferWidth, bh = Graphics::g_BackBufferHeight;
    if (interpolate || s->width != bw || s->height != bh || x != 0.0f || y != 0.0f || w != float(bw) ||
        h != float(bh))
        return false;
    if (Surface_StackDepth() != 0 || GR_3D_GetMode() || Shader_Current() ||
        (g_RenderStates.GetRenderState(24) & 15) != 15 || g_RenderStates.GetRenderState(2) == 1 ||
        g_RenderStates.GetRenderState(2) == 2)
        return false;
    int vx, vy, vw, vh;
    GR_D3D_GetViewPort(&vx, &vy, &vw, &vh);
    float ox, oy, ow, oh;
    GR_D3D_GetView(&ox, &oy, &ow, &oh);
    if (vx != 0 || vy != 0 || vw != bw || vh != bh || ox != 0.0f || oy != 0.0f || ow != float(bw) ||
        oh != float(bh) || GR_D3D_GetViewAngle() != 0.0f)
        return false;
    D3DMATRIX world;
    Graphics::GetMatrix(Graphics::MATRIX_WORLD, &world);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (world.m[r][c] != (r == c ? 1.0f : 0.0f)) return false;
    return true;
}

}  // namespace

void DrawApplicationSurface(int id, int x, int y, int width, int height, bool keepAspect, bool interpolate,
                            bool plain, bool statesKnown) {
    GraphicsFlush();
    Surface* s = Surface_Find(id);
    if (!s || s->texture < 0 || s->width <= 0 || s->height <= 0) return;
    if (plain) {
        for (int slot : {8, 1, 21, 13, 12, 5, 25}) Graphics::SetRenderState(slot, 0);
        Graphics::SetSamplerState(0, 0, interpolate ? 0 : 1);
        Graphics::SetSamplerState(0, 1, interpolate ? 0 : 1);
    }
    float w = float(width), h = float(height), px = float(x), py = float(y);
    if (keepAspect) {
        float sw = float(s->width), sh = float(s->height), a = sw / sh, needed = w / a;
        if (h > needed) {
            float ph = sh / sw * w;
            py += (h - ph) / 2.0f;
            h = ph;
        } else if (h < needed) {
            float pw = h * a;
            px += (w - pw) / 2.0f;
            w = pw;
        }
    }
    if (!(plain && statesKnown && LandsUnchanged(s, px, py, w, h, interpolate) &&
          Graphics::CopyTargetToBackBuffer(GR_Texture_GetDeviceTexture(s->texture))))
        Surface_DrawStretched(id, px, py, w, h, 0xFFFFFF, 1.0f);
    GraphicsFlush();
    if (plain) g_RenderStates.ResetAll();
}

void DrawRoom() {
    if (!CurrentRoom || !Graphics::g_pDevice) return;
    ProfileScope section(PROFILE_DRAW_ROOM);
    CGameRoom* room = CurrentRoom;
    int bw = Graphics::g_BackBufferWidth, bh = Graphics::g_BackBufferHeight;
    UpdateApplicationSurface(bw, bh);
    const bool inUse = g_AppSurfaceInUse;
    const DrawRectangle whole = {0, 0, bw, bh};
    WholeBackBuffer(bw, bh);

    bool clearFlag = room->clearDisplayBuffer && inUse;
    bool owedClear = clearFlag && !PerformPreDraw(whole, ev_draw, kPreDraw, clearFlag);
    if (inUse) Surface_SetTargetExt(0, ApplicationSurface.id);

    UpdateViews();
    if (room->viewsEnabled) {
        DrawViews();
    } else {
        view_current = 0;
        GraphicsFlush();
        GR_D3D_SetViewPort(0, 0, g_AppSurfaceWidth, g_AppSurfaceHeight);
        GR_D3D_SetViewProjection(0, 0, float(room->width), float(room->height), 0);
        DrawTheRoom({0, 0, room->width, room->height});
    }
    if (inUse) Surface_ResetTarget();

    // A Draw event that set a target and never reset it would leave every
    // later frame drawing into that surface: the stack is unwound after the report.
    if (Surface_StackDepth() != 0) {
        Code_Error_Runtime("Unbalanced surface stack. You MUST use surface_reset_target() for each set.", false);
        Surface_UnwindStack();
        view_current = 0;
        return;
    }

    WholeBackBuffer(bw, bh);
    if (owedClear) GR_Draw_Clear(WindowColour());
    PerformDrawEventAll(whole, ev_draw, kPostDraw);
    if (ApplicationSurface.drawEnabled && inUse)
        DrawApplicationSurface(ApplicationSurface.id, 0, 0, bw, bh, Graphics::g_KeepAspect, Graphics::g_LinearFiltering,
                               true, NobodyHas(ev_draw, kPostDraw));

    GR_3D_SetDepth(0.0f);
    g_DrawingGUI = true;
    SetupGUIView();
    const DrawRectangle everywhere = {-100000, -100000, 100000, 100000};
    PerformDrawEventAll(everywhere, ev_draw, kDrawGUIBegin);
    PerformDrawEventAll(everywhere, ev_draw, kDrawGUI);
    PerformDrawEventAll(everywhere, ev_draw, kDrawGUIEnd);
    g_DrawingGUI = false;

    // The cursor sprite at the mouse's window position, one image further each frame.
    if (CSprite* cursor = Sprite_Exists(cursor_sprite) ? Sprite_Get(cursor_sprite) : nullptr) {
        static int cursorImage = 0;
        D3DMATRIX view = D3DMatrixIdentity();
        view.m[3][0] = -float(bw) / 2.0f;
        view.m[3][1] = -float(bh) / 2.0f;
        view.m[3][2] = kGUIDepth;
        Graphics::SetMatrix(Graphics::MATRIX_VIEW, view);
        SpriteDraw(cursor, cursorImage++, float(Window_MouseGetX()), float(Window_MouseGetY()), 1.0f, 1.0f, 0.0f,
                   0xFFFFFF, 1.0f);
    }
    view_current = 0;
}
