// The product's name, version and packaging facts.
#include "foundation/zorva_product_identity.h"

namespace zorva_product_identity {

QString product_display_label() {
  return QString::fromUtf8(PRODUCT_VISIBLE_NAME) + QLatin1Char(' ') + QString::fromUtf8(PRODUCT_VERSION_PROVISIONAL);
}

}  // namespace zorva_product_identity
