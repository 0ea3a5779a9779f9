// The refusal box (see refusal_box.h).
#include "refusal_box.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

#include "app/layout.h"

namespace quillamar::qt {

RefusalBox::RefusalBox(const QString& message, FrameKind frame, QWidget* parent)
    : QDialog(parent), m_frame(*this, frame) {
    setObjectName(QStringLiteral("refusal"));
    setWindowTitle(QString::fromUtf8(layout::kWindowTitle.data(),
                                     static_cast<qsizetype>(layout::kWindowTitle.size())));
    QWidget* client = m_frame.Client();

    auto* icon = new QLabel(client);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()
                        ->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this)
                        .pixmap(iconSize, iconSize));
    auto* text = new QLabel(message, client);
    text->setObjectName(QStringLiteral("message"));
    // The reason may quote an inhibitor's own words: never read them as markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    // Wide enough that a reason and the error's name in brackets take two
    // lines or so, not a narrow column.
    text->setMinimumWidth(std::min(text->fontMetrics().horizontalAdvance(message),
                                   text->fontMetrics().averageCharWidth() * 55));
    auto* ok = new QPushButton(QStringLiteral("OK"), client);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* grid = new QGridLayout(client);
    grid->addWidget(icon, 0, 0, Qt::AlignTop);
    grid->addWidget(text, 0, 1);
    grid->addWidget(ok, 1, 0, 1, 2, Qt::AlignRight);

    QSize size = client->sizeHint();
    if (client->hasHeightForWidth()) size.setHeight(client->heightForWidth(size.width()));
    m_frame.SetClientSize(size);
}

RefusalBox::~RefusalBox() = default;

} // namespace quillamar::qt
