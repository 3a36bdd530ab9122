/* A data set as the C interface sees it, one fact per line, for the Python
 * tests to compare with: c_view FILE
 *   version V | shape POINTS DIMS
 *   axis LABEL CLASS TYPE MODIFIERS RANGE... extent MIN MAX RADIUS
 *   context NAME VALUE
 *   point RAW... | FLAT...   (ZALGetPoint, then ZALFlattenPoint)
 * Reals are printed with 9 significant digits, which give a float back exactly. */
#include <stdio.h>
#include <stdlib.h>

#include <daveda/zal.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: c_view FILE\n");
    return 2;
  }
  FILE *fp = fopen(argv[1], "r");
  if (fp == NULL) {
    perror(argv[1]);
    return 2;
  }
  ZAT zat;
  ZALInit(&zat);
  int ok = ZALRead(fp, &zat);
  fclose(fp);
  if (!ok) return 1;
  printf("version %.1f\n", (double)zat.format_version);
  printf("shape %d %d\n", zat.num_of_points, zat.num_of_dimensions);
  for (int a = 0; a < zat.num_of_dimensions; ++a) {
    const AxisSpec *s = &zat.axis[a];
    const AxisRange *r = &s->range;
    printf("axis %s %s %s %d", s->axis_label, s->axis_class_label, ZALAxisTypeLabel(s->axis_type),
           s->axis_type_modifiers);
    if (s->axis_type == ZAL_REAL) {
      printf(" %.9g %.9g %.9g %.9g", (double)r->_reals.min, (double)r->_reals.max, (double)r->_reals.BBmin,
             (double)r->_reals.BBmax);
    } else if (s->axis_type == ZAL_INTEGER) {
      printf(" %d %d %d %d", r->_ints.min, r->_ints.max, r->_ints.BBmin, r->_ints.BBmax);
    } else {
      printf(" %d %d %.9g %.9g %d %d", r->_bins.min, r->_bins.max, (double)r->_bins.zero_val,
             (double)r->_bins.step_size, r->_bins.BBmin, r->_bins.BBmax);
    }
    printf(" extent %.9g %.9g %.9g\n", (double)s->range_min, (double)s->range_max, (double)s->voronoi_r);
  }
  for (const ContextVariable *v = zat.context_list; v != NULL; v = v->next) printf("context %s %s\n", v->var, v->val);
  Coordinate *raw = NULL;
  float *flat = NULL;
  for (int p = 0; p < zat.num_of_points; ++p) {
    if (!ZALGetPoint(p, &zat, &raw) || !ZALFlattenPoint(p, &zat, &flat)) return 1;
    printf("point");
    for (int a = 0; a < zat.num_of_dimensions; ++a) {
      if (zat.axis[a].axis_type == ZAL_REAL) {
        printf(" %.9g", (double)raw[a].real);
      } else {
        printf(" %d", raw[a].integer);
      }
    }
    printf(" |");
    for (int a = 0; a < zat.num_of_dimensions; ++a) printf(" %.9g", (double)flat[a]);
    printf("\n");
  }
  free(raw);
  free(flat);
  ZALFree(&zat);
  return 0;
}
