// A progress bar on standard error for long copies: bytes done, rate and
// time left.
#pragma once
