/* Builds a small data set by hand, adds context variables, finds an axis and
 * prints its points, then writes the set in the ZAL format. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <daveda/zal.h>

static void set_axis(AxisSpec *axis, const char *label, const char *class_label, int type, int modifiers) {
  strcpy(axis->axis_label, label);
  strcpy(axis->axis_class_label, class_label);
  axis->axis_type = type;
  axis->axis_type_modifiers = modifiers;
}

int main(void) {
  enum { kPoints = 5 };
  ZAT zat;
  float *flat = NULL;
  /* flat starts as NULL because ZALFlattenPoint is handed its address, and free accepts it even if
     no call ever sets it. */
  int p, x, angle;

  ZALInit(&zat);
  if (!ZALAlloc(3, kPoints, &zat)) {
    fprintf(stderr, "out of memory\n");
    return 1;
  }

  /* x: a Real position in [-10, 10]. */
  set_axis(&zat.axis[0], "x", "Position", ZAL_REAL, 0);
  zat.axis[0].range._reals.min = -10.0f;
  zat.axis[0].range._reals.max = 10.0f;
  zat.axis[0].range._reals.BBmin = -2.0f;
  zat.axis[0].range._reals.BBmax = 2.0f;

  /* count: an Integer intensity. */
  set_axis(&zat.axis[1], "count", "Intensity", ZAL_INTEGER, 0);
  zat.axis[1].range._ints.min = 0;
  zat.axis[1].range._ints.max = 100;
  zat.axis[1].range._ints.BBmin = 0;
  zat.axis[1].range._ints.BBmax = 10;

  /* angle: 36 periodic bins of 10 degrees. */
  set_axis(&zat.axis[2], "angle", "Orientation", ZAL_QUANTIZED, ZAL_PERIODIC | ZAL_UNIFORM);
  zat.axis[2].range._bins.min = 0;
  zat.axis[2].range._bins.max = 35;
  /* With zero_val 5 and step_size 10, bin 0 stands at 5 degrees and bin 35 at 5 + 35 * 10 = 355. */
  zat.axis[2].range._bins.zero_val = 5.0f;
  zat.axis[2].range._bins.step_size = 10.0f;
  zat.axis[2].range._bins.BBmin = 0;
  zat.axis[2].range._bins.BBmax = 35;

  for (p = 0; p < kPoints; ++p) {
    /* The values must fit the ranges set above: x runs from -2 to 2, count from 0 to 8 and the bin
       from 0 to 28. A sixth point would put x at 3, past its BBmax, and a seventh would need bin
       42, past the last bin, 35. */
    zat.axis[0].coordinate[p].real = -2.0f + (float)p;
    zat.axis[1].coordinate[p].integer = 2 * p;
    zat.axis[2].coordinate[p].integer = 7 * p;
  }
  /* Set only once every coordinate of all three axes is filled in. */
  zat.certified = 1;

  if (!ZALAddContext("instrument", "scope-3", &zat) || !ZALAddContext("operator", "lab7", &zat)) {
    ZALFree(&zat);
    return 1;
  }
  printf("instrument = %s\n", ZALGetContext("INSTRUMENT", &zat));

  x = ZALGetAxis("x", NULL, &zat);
  angle = ZALGetAxis(NULL, "orientation", &zat);
  printf("axis x is %d, the first Orientation axis is %d\n", x, angle);

  for (p = 0; p < kPoints; ++p) ZALPrintPoint(p, &zat);
  for (p = 0; p < kPoints; ++p) {
    /* The one buffer serves all points and is freed once after the loop; x and angle, the axis
       numbers found above, index it. */
    if (ZALFlattenPoint(p, &zat, &flat)) printf("point %d at x=%g, angle=%g degrees\n", p, flat[x], flat[angle]);
  }
  free(flat);

  /* Pushes out the text printed so far before the data set goes to the same stream. */
  fflush(stdout);
  if (!ZALWrite(stdout, &zat, "built by build_points")) {
    ZALFree(&zat);
    return 1;
  }
  ZALFree(&zat);
  return 0;
}
