/*
 * Allocates with unequal counts, so swapped dimensions and points exit 1.
 */
#include <daveda/zal.hpp>

int main() {
  zal::DataSet set = zal::DataSet::allocate(1, 2);
  return set.dimensions() == 1 && set.points() == 2 ? 0 : 1;
}
