#include "editing/NewExtension.h"

TFormNewExtension* FormNewExtension = nullptr;

TFormNewExtension::TFormNewExtension(QWidget* parent)
    : QWidget(parent)
{
}

TFormNewExtension::~TFormNewExtension() = default;
