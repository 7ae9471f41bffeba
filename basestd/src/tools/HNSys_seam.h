// Test seam of HNSys's random numbers: the generator call, RAND_bytes by
// default, replaceable to reach its failures.
#pragma once

extern int (*hnRandBytes)(unsigned char* buf, int num);
