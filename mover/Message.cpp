#include "mover/Message.h"

TFormMessage* FormMessage = nullptr;

TFormMessage::TFormMessage(QWidget* parent)
    : QWidget(parent)
{
}

TFormMessage::~TFormMessage() = default;
