// Recursive Fibonacci: a script call per step.
// result: 2178309
return scr_fib(32)
#define scr_fib
if argument0 < 2 return argument0
return scr_fib(argument0 - 1) + scr_fib(argument0 - 2)
