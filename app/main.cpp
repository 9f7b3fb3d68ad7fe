#include "foundation/Product.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QString::fromLatin1(product::titleSource()));
    window.resize(1000, 680);
    window.show();
    return app.exec();
}
