#include "platform/spare_descriptors.h"

namespace mosquen {

SpareDescriptors::SpareDescriptors(int) {}
SpareDescriptors::~SpareDescriptors() = default;
void SpareDescriptors::release() {}

}  // namespace mosquen
