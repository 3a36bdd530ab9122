/* The public header used from C: build a record by hand, query it, free it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <daveda/zal.h>

/* Takes one record through the C interface: filled by hand, queried, written and read back in
   chunks, then freed and filled again from gzip input. Failed checks are only counted, so a run
   goes on to the end and the count decides the exit status. The order matters: the chunk part
   writes the four points set up at the start, and the gzip part reuses zat only after ZALFree has
   emptied it. */
static int failures = 0;

/* The do-while wrapper makes the macro a single statement, so it also works as the body of an if
   without braces. */
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

int main(void) {
  ZAT zat;
  Coordinate *raw = NULL;
  float *flat = NULL;
  char modifiers[256];
  int p;

  /* zat is an uninitialised local, so it has to be initialised before another call looks at its
     pointers. */
  ZALInit(&zat);
  CHECK(ZALAlloc(2, 4, &zat) == 1);
  strcpy(zat.axis[0].axis_label, "t");
  strcpy(zat.axis[0].axis_class_label, "Dimension");
  zat.axis[0].axis_type = ZAL_INTEGER;
  strcpy(zat.axis[1].axis_label, "phase");
  strcpy(zat.axis[1].axis_class_label, "Orientation");
  zat.axis[1].axis_type = ZAL_SAMPLED;
  zat.axis[1].axis_type_modifiers = ZAL_PERIODIC | ZAL_UNIFORM;
  /* With this origin and step, bin 2 flattens to 0.5 + 2 * 2.0 = 4.5, as checked below. */
  zat.axis[1].range._bins.zero_val = 0.5f;
  zat.axis[1].range._bins.step_size = 2.0f;
  for (p = 0; p < 4; ++p) {
    zat.axis[0].coordinate[p].integer = p * 10;
    zat.axis[1].coordinate[p].integer = p;
  }

  CHECK(ZALAddContext("site", "north", &zat) == 1);
  CHECK(ZALGetContext("SITE", &zat) != NULL && strcmp(ZALGetContext("SITE", &zat), "north") == 0);
  /* An axis is found by label or by class label, in any letter case, and the result is its index. */
  CHECK(ZALGetAxis("PHASE", NULL, &zat) == 1);
  CHECK(ZALGetAxis(NULL, "dimension", &zat) == 0);

  CHECK(ZALGetPoint(3, &zat, &raw) == 1);
  CHECK(raw != NULL && raw[0].integer == 30 && raw[1].integer == 3);
  CHECK(ZALFlattenPoint(2, &zat, &flat) == 1);
  CHECK(flat != NULL && flat[0] == 20.0f && flat[1] == 4.5f);
  free(raw);
  free(flat);

  CHECK(ZALAxisType("sampled") == ZAL_SAMPLED);
  CHECK(strcmp(ZALAxisTypeLabel(ZAL_QUANTIZED), "Quantized") == 0);
  ZALAxisTypeModifierLabel(zat.axis[1].axis_type_modifiers, modifiers);
  CHECK(strcmp(modifiers, "(Periodic,Uniform)") == 0);

  /* Written in chunks of three points and one, read back in chunks of two. */
  zat.certified = 1;
  /* The writer refuses values outside the boxes, so these must reach the largest values filled in,
     30 and 3. */
  zat.axis[0].range._ints.max = zat.axis[0].range._ints.BBmax = 30;
  zat.axis[1].range._bins.max = zat.axis[1].range._bins.BBmax = 3;
  {
    FILE *fp = tmpfile();
    ZALChunkWriter *writer = ZALWriteHeader(fp, &zat, "in chunks", 4);
    ZALChunkReader *reader;
    ZAT header, chunk;
    int n, points = 0;
    CHECK(writer != NULL);
    zat.num_of_points = 3;
    CHECK(ZALWriteChunk(writer, &zat) == 1);
    /* Moving the column pointers makes point 3 look like the first point of a one-point record.
       They have to move back before ZALFree, which needs the addresses that were allocated. */
    zat.axis[0].coordinate += 3;
    zat.axis[1].coordinate += 3;
    zat.num_of_points = 1;
    CHECK(ZALWriteChunk(writer, &zat) == 1);
    zat.axis[0].coordinate -= 3;
    zat.axis[1].coordinate -= 3;
    zat.num_of_points = 4;
    CHECK(ZALWriteEnd(writer) == 1);
    rewind(fp);
    ZALInit(&header);
    ZALInit(&chunk);
    reader = ZALReadHeader(fp, &header);
    CHECK(reader != NULL && header.num_of_points == 4);
    while (reader != NULL && (n = ZALReadChunk(reader, 2, &chunk)) > 0) {
      /* The second value of each chunk is point 1, then point 3: 10 and 30. */
      CHECK(n == 2 && chunk.axis[0].coordinate[1].integer == (points + 1) * 10);
      points += n;
      ZALFree(&chunk);
    }
    CHECK(points == 4);
    ZALCloseChunks(reader);
    ZALFree(&header);
    fclose(fp);
  }

  ZALFree(&zat);
  CHECK(zat.axis == NULL && zat.context_list == NULL);

  /* gzip written through one stream and read through the other. */
  {
    FILE *file = tmpfile();
    FILE *gz = ZALOpenCompressing(file);
    FILE *in;
    int compressed = -1, trailing = -1;
    CHECK(gz != NULL);
    if (gz != NULL) {
      fputs(
          "ZAL 1.0 Layout Dimensions=1 Axis: n Scalar Integer [0 9] [0 9] End Dimensions End Layout\n"
          "Data (2 Records) 4 7 End Data\n",
          gz);
      /* Closing gz finishes the compressed data, so it has to come before file is rewound and
         read. */
      CHECK(fclose(gz) == 0);
      rewind(file);
      in = ZALOpenInput(file, &compressed);
      CHECK(in != NULL && in != file && compressed == 1);
      if (in != NULL) {
        ZALInit(&zat);
        CHECK(ZALRead(in, &zat) == 1 && zat.num_of_points == 2 && zat.axis[0].coordinate[1].integer == 7);
        CHECK(ZALFinishInput(in, &trailing) == 1 && trailing == 0);
        ZALFree(&zat);
        fclose(in);
      }
    }
    fclose(file);
  }
  if (failures == 0) printf("c_api: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
