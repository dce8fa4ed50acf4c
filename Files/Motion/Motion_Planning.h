// Motion planners: step an instance towards a goal around obstacles, or plan
// the whole route as a path without moving it. obj -3 tests against all
// instances (checkall) or solid ones; any other obj against that object.
#pragma once

#include <cstdint>

class CObjectInstance;
class CPathDef;

extern float MP_PotentialMaxRotation;  // 30
extern float MP_PotentialRotateStep;   // 10
extern float MP_PotentialAhead;        // 3
extern int32_t MP_PotentialOnSpot;     // 1

bool MP_PlaceFree(CObjectInstance* instance, float x, float y, int obj, bool checkall);
float MP_PointDirection(float x1, float y1, float x2, float y2);
// 0..180; NaN for a NaN angle.
float MP_AngleDifference(float a, float b);
// True when the goal was within one step (moved there when free). A goal,
// step or factor that is NaN or infinite answers false and leaves the instance.
bool MP_LinearStep(CObjectInstance* instance, float gx, float gy, float step, int obj, bool checkall);
bool MP_LinearPath(CObjectInstance* instance, CPathDef* path, float gx, float gy, float step, int obj, bool checkall);
void MP_PotentialSettings(float maxRotation, float rotateStep, float ahead, int32_t onSpot);
bool MP_PotentialTryDirection(float d, CObjectInstance* instance, float step, int obj, bool checkall);
bool MP_PotentialStep(CObjectInstance* instance, float gx, float gy, float step, int obj, bool checkall);
bool MP_PotentialPath(CObjectInstance* instance, CPathDef* path, float gx, float gy, float step, float factor,
                      int obj, bool checkall);
