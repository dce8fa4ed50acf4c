// The "Particle.." group of built-ins: particle types, systems, particles,
// the five kinds of elements and the effects.
#pragma once

void InitParticleFunctions();
