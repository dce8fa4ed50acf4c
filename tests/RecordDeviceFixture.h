// A recording device of a given back-buffer size for the tests of the layers
// that draw through the device interface.
#pragma once

#include <gtest/gtest.h>

#include "System/D3D9/D3D9.h"
#include "System/D3D9/Record/RecordDevice.h"

class RecordDeviceFixture : public ::testing::Test {
protected:
    RecordDeviceFixture(uint32_t width, uint32_t height, bool depthStencil)
        : m_width(width), m_height(height), m_depthStencil(depthStencil) {}

    void SetUp() override {
        d3d = Record_CreateDirect3D();
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = m_width;
        pp.BackBufferHeight = m_height;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_COPY;
        pp.Windowed = true;
        pp.EnableAutoDepthStencil = m_depthStencil;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
                  D3D_OK);
        rec = Record_Device(dev);
        ASSERT_NE(rec, nullptr);
    }
    void TearDown() override {
        // Every object a test made is released by then: the device goes with
        // the last reference.
        if (dev) {
            EXPECT_EQ(dev->Release(), 0u);
        }
        if (d3d) d3d->Release();
        Record_ResetAdapter();
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    RecordDevice* rec = nullptr;

private:
    uint32_t m_width, m_height;
    bool m_depthStencil;
};
