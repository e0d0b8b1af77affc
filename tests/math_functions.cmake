# The C math library's functions by name (with their float and long double
# forms), which the plug-in must neither import nor carry a copy of.
set(WINDOWFUNCS_MATH_FUNCTION_REGEX
  "^_?(a?(sin|cos|tan)h?|atan2|sincos|exp(2|10|m1)?|log(2|10|1p)?|pow|sqrt|cbrt|hypot|fmod|remainder|fma|f?(floor|ceil|trunc|round|rint)|nearbyint|ldexp|frexp|modf)[fl]?$")
