// The engine's callback objects: a handler method bound to one callback
// (every delivery) or to one pending call (its result, once). Both register
// with the library through the bound entries and unregister when destroyed.
#pragma once

#include "Files/Steam/Steam_Main.h"

template <class Handler, class Parameter>
class CCallback final : public CCallbackBase {
public:
    using Method = void (Handler::*)(Parameter*);
    CCallback(Handler* handler, Method method) : m_handler(handler), m_method(method) {
        if (m_nCallbackFlags & k_ECallbackFlagsRegistered) g_SteamApi.SteamAPI_UnregisterCallback(this);
        m_iCallback = Parameter::k_iCallback;
        g_SteamApi.SteamAPI_RegisterCallback(this, Parameter::k_iCallback);
        m_nCallbackFlags |= k_ECallbackFlagsRegistered;
    }
    ~CCallback() {
        if ((m_nCallbackFlags & k_ECallbackFlagsRegistered) && g_SteamApi.SteamAPI_UnregisterCallback)
            g_SteamApi.SteamAPI_UnregisterCallback(this);
    }
    void Run(void* parameter, bool, SteamAPICall_t) override { Run(parameter); }
    void Run(void* parameter) override { (m_handler->*m_method)(static_cast<Parameter*>(parameter)); }
    int GetCallbackSizeBytes() override { return static_cast<int>(sizeof(Parameter)); }

private:
    Handler* m_handler;
    Method m_method;
};

template <class Handler, class Parameter>
class CCallResult final : public CCallbackBase {
public:
    using Method = void (Handler::*)(Parameter*, bool ioFailure);
    CCallResult() { m_iCallback = Parameter::k_iCallback; }
    ~CCallResult() { Cancel(); }
    // A call still pending is given up first; a handle of 0 leaves none.
    void Set(SteamAPICall_t call, Handler* handler, Method method) {
        Cancel();
        m_call = call;
        m_handler = handler;
        m_method = method;
        if (call) g_SteamApi.SteamAPI_RegisterCallResult(this, call);
    }
    bool IsActive() const { return m_call != 0; }
    void Cancel() {
        if (m_call && g_SteamApi.SteamAPI_UnregisterCallResult) g_SteamApi.SteamAPI_UnregisterCallResult(this, m_call);
        m_call = 0;
    }
    void Run(void* parameter, bool ioFailure, SteamAPICall_t call) override {
        if (call != m_call) return;
        m_call = 0;
        // The handler may set a new call on this object or release it.
        (m_handler->*m_method)(static_cast<Parameter*>(parameter), ioFailure);
    }
    void Run(void* parameter) override {
        m_call = 0;
        (m_handler->*m_method)(static_cast<Parameter*>(parameter), false);
    }
    int GetCallbackSizeBytes() override { return static_cast<int>(sizeof(Parameter)); }

private:
    SteamAPICall_t m_call = 0;
    Handler* m_handler = nullptr;
    Method m_method = nullptr;
};
