/*
 * Fills a one-point, one-axis integer record by hand, writes it to stdout and finds the axis by
 * label.
 */
#include <daveda/zal.h>
#include <string.h>

int main(void) {
  ZAT zat;
  int ok;
  ZALInit(&zat);
  if (!ZALAlloc(1, 1, &zat)) return 1;
  strcpy(zat.axis[0].axis_label, "x");
  strcpy(zat.axis[0].axis_class_label, "Scalar");
  zat.axis[0].axis_type = ZAL_INTEGER;
  zat.axis[0].range._ints.min = zat.axis[0].range._ints.BBmin = 0;
  zat.axis[0].range._ints.max = zat.axis[0].range._ints.BBmax = 9;
  zat.axis[0].coordinate[0].integer = 3;
  zat.certified = 1;
  /* The record's single axis has index 0, so 0 means found. */
  ok = ZALWrite(stdout, &zat, "installed") && ZALGetAxis("x", NULL, &zat) == 0;
  ZALFree(&zat);
  return ok ? 0 : 1;
}
