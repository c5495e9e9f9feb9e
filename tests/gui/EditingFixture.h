// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared by the rule-editing tests: a main window over a settings file in a
// temporary folder, the folder dialog and the message box answered by the test.

#include "app/Main.h"
#include "app/Windows.h"
#include "editing/NewExtension.h"
#include "model/Settings.h"
#include "platform/desktop/FolderDialog.h"
#include "platform/desktop/MessageBox.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <deque>
#include <string>
#include <vector>

// Runs the real main window over a settings file in a temporary folder, while handlers stand in
// for the folder dialog and the message box. start() writes the file, installs the handlers and
// then creates the windows; the handlers capture this object, so stop() has to run before it is
// destroyed. The static helpers reach the widgets through the global FormMain and work only
// between those two calls. A test can compare three states: what the widgets show, what
// FormMain->directories holds, and what fileModel() reads back from disk.
class EditingFixture {
public:
    struct Box {
        QString text;
        QString caption;
    };

    // A comment line that every save drops: the file's bytes tell whether it was written.
    static QByteArray fileWith(const QByteArray& sections)
    {
        return "; written by the test\n[settings]\ninterval=60\nshowmessage=1\nshowerrormessage=1\n" + sections;
    }

    // QVERIFY returns from this function alone, so after a failed check the calling test goes on
    // although FormMain was not created here.
    void start(const QByteArray& settingsText)
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("tavrel.ini")).toStdString();
        QFile file(QString::fromStdString(m_path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settingsText);
        file.close();
        m_original = settingsText;

        FolderDialog::setHandler([this](const QString& prompt) {
            prompts.push_back(prompt);
            // With the queue empty, a prompt gets an empty answer, the same as a cancelled dialog,
            // instead of blocking the test.
            if (answers.empty())
                return FolderDialog::Answer();
            FolderDialog::Answer answer = answers.front();
            answers.pop_front();
            return answer;
        });
        setMessageBoxHandler([this](const QString& text, const QString& caption) { boxes.push_back({text, caption}); });

        // The handlers are in place before the windows exist, so a message box raised while the
        // settings load is recorded too.
        m_windows.create(m_path);
        FormMain->show();
    }

    void stop()
    {
        // The windows go first, while the handlers can still be called; the empty handlers then
        // bring back the real dialogs.
        m_windows.destroy(Windows::All);
        FolderDialog::setHandler({});
        setMessageBoxHandler({});
        answers.clear();
        prompts.clear();
        boxes.clear();
    }

    QByteArray fileText() const
    {
        QFile file(QString::fromStdString(m_path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool fileUnchanged() const { return fileText() == m_original; }

    watchedDirectories fileModel() const
    {
        // Loads into a fresh model with the program's own reader, so the result shows what was
        // saved and not what FormMain holds.
        Options options;
        watchedDirectories model;
        loadSettingsFile(m_path, options, model);
        return model;
    }

    template <typename T>
    static T* child(const char* name)
    {
        return FormMain->findChild<T*>(QLatin1String(name));
    }
    static QComboBox* combo() { return child<QComboBox>("ComboBoxDirectories"); }
    static QTableWidget* rows() { return child<QTableWidget>("ListViewExtensions"); }
    static QPushButton* button(const char* name) { return child<QPushButton>(name); }

    static QStringList comboItems()
    {
        QStringList items;
        for (int i = 0; i < combo()->count(); ++i)
            items << combo()->itemText(i);
        return items;
    }

    /** The rows on screen as "extension>folder". */
    static QStringList shownRows()
    {
        QStringList shown;
        for (int row = 0; row < rows()->rowCount(); ++row)
            shown << rows()->item(row, 0)->text() + QLatin1Char('>') + rows()->item(row, 1)->text();
        return shown;
    }

    /** A directory's rules in the model as "extension>folder". */
    static QStringList modelRules(const watchedDirectories& model, const std::string& directory)
    {
        // An unknown directory and one without rules both give an empty list; the path has to
        // match exactly, letter case included.
        QStringList shown;
        for (const watchedDirectory& entry : model)
            if (entry.directory == directory)
                for (const moveFolder& rule : entry.folders)
                    shown << QString::fromStdString(rule.extension + '>' + rule.folder);
        return shown;
    }

    static QStringList modelDirectories(const watchedDirectories& model)
    {
        QStringList shown;
        for (const watchedDirectory& entry : model)
            shown << QString::fromStdString(entry.directory);
        return shown;
    }

    /** The user picks an item of the directory box. */
    static void pick(const QString& text)
    {
        // findText() matches the whole text with its letter case by default, so "/w/foo" does not
        // pick "/w/Foo".
        const int index = combo()->findText(text);
        QVERIFY2(index >= 0, qPrintable(text));
        combo()->setCurrentIndex(index);
        // Qt emits activated() only for a choice made by the user, not for setCurrentIndex(), so
        // it is sent by hand.
        Q_EMIT combo()->activated(index);
    }

    /** The four controls that follow the selection, enabled or not, in one word each. */
    static QString dependentState()
    {
        QString state;
        for (QWidget* w : std::initializer_list<QWidget*>{button("ButtonRemoveDirectory"), rows(),
                                                          button("ButtonNewExtension"), button("ButtonRemoveExtension")})
            state += w->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return state;
    }

    // Taken from the front, one per dialog; std::nullopt stands for cancel.
    std::deque<FolderDialog::Answer> answers;
    QStringList prompts;
    std::vector<Box> boxes;

private:
    // Members are destroyed in reverse order, so the temporary folder goes before this one; stop()
    // therefore destroys the windows itself.
    Windows m_windows;
    QTemporaryDir m_dir;
    std::string m_path;
    QByteArray m_original;
};
